# Sourced by the other scripts: enters the checkout and names the preset's build folder.
cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit
preset=${ZARVO_PRESET:-default}
jobs=${ZARVO_JOBS:-$(nproc)}
build_dir=$PWD/build
[[ $preset == default ]] || build_dir+=/$preset

# Chromium refuses to start its sandbox as root.
((EUID != 0)) || export QTWEBENGINE_DISABLE_SANDBOX=1
