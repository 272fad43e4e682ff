# Sourced by the other scripts: enters the checkout and names the preset's build folder.
cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit
preset=${ZARVO_PRESET:-default}
jobs=${ZARVO_JOBS:-$(nproc)}
build_dir=$PWD/build
[[ $preset == default ]] || build_dir+=/$preset

# Chromium refuses to start its sandbox as root.
((EUID != 0)) || export QTWEBENGINE_DISABLE_SANDBOX=1

# The aarch64 preset's programs run through the user-mode emulator, with the arm64 libraries that
# Debian installs under "/"; its real cores are Debian's arm64 ones.
run=()
cores_dir=$PWD/build/cores
if [[ $preset == aarch64 ]]; then
    run=(qemu-aarch64-static -L /)
    cores_dir+=-arm64
fi
