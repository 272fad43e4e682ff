// Writes the tiny Game Boy Color program the tests run on the Game Boy cores.
//
// What it does, so that tests can check it from the outside:
// - Picture: the top half is red on the left and green on the right, the bottom half blue; the
//   picture is lopsided both ways, so a flip or a swapped colour channel shows.
// - Sound: a steady 440 Hz square wave on channel 2.
// - Input: while A is held the picture scrolls 64 pixels to the left.
// - Battery save: byte 0 of the cartridge RAM counts the boots.
// - Work RAM: byte 0 counts the frames, so a test sees the game run on.
//
// Usage: GbRomWriter OUTPUT

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

class Program
{
public:
    std::vector<uint8_t> rom = std::vector<uint8_t>(32 * 1024, 0);
    size_t at = 0x150;

    void bytes(std::initializer_list<uint8_t> values)
    {
        for (uint8_t value : values)
            rom[at++] = value;
    }
    size_t here() const { return at; }
    // A relative jump back to `target`, with the opcode of the condition.
    void jumpBack(uint8_t opcode, size_t target)
    {
        const int offset = int(target) - int(at + 2);
        bytes({opcode, uint8_t(int8_t(offset))});
    }
    // Writes `value` to the high-page register `reg`.
    void setRegister(uint8_t reg, uint8_t value) { bytes({0x3E, value, 0xE0, reg}); }
    // Fills B bytes from HL on with A.
    void fill(uint8_t count)
    {
        bytes({0x06, count});
        const size_t loop = here();
        bytes({0x22, 0x05}); // LD (HL+),A; DEC B
        jumpBack(0x20, loop);
    }
};

constexpr uint8_t JR = 0x18, JR_NZ = 0x20, JR_Z = 0x28, JR_C = 0x38;
constexpr uint8_t LY = 0x44, LCDC = 0x40, SCX = 0x43, P1 = 0x00, BGP = 0x47, BCPS = 0x68,
                  BCPD = 0x69;

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }

    Program p;
    // Entry point: jump over the header.
    p.at = 0x100;
    p.bytes({0x00, 0xC3, 0x50, 0x01});

    p.at = 0x150;
    p.bytes({0xF3, 0x31, 0xFE, 0xFF}); // DI; LD SP,$FFFE

    // Turn the screen off in vertical blank, so video memory can be written.
    size_t wait = p.here();
    p.bytes({0xF0, LY, 0xFE, 144});
    p.jumpBack(JR_C, wait);
    p.bytes({0xAF, 0xE0, LCDC}); // XOR A; LDH (LCDC),A

    // Count this boot in the battery-backed RAM. Fresh RAM holds anything, so the count starts
    // from 0 unless $A001 carries the mark of an earlier boot.
    p.bytes({0x3E, 0x0A, 0xEA, 0x00, 0x00});       // enable the RAM
    p.bytes({0x21, 0x01, 0xA0, 0x7E, 0xFE, 0x5A}); // LD HL,$A001; LD A,(HL); CP $5A
    p.bytes({0x36, 0x5A, 0x2B});                   // LD (HL),$5A; DEC HL (flags kept)
    p.bytes({0x28, 0x02, 0x36, 0x00});             // JR Z,+2; LD (HL),0
    p.bytes({0x34});                               // INC (HL)

    // Tiles 1 to 3, solid in colours 1, 2 and 3.
    p.bytes({0x21, 0x10, 0x80}); // LD HL,$8010
    for (int row = 0; row < 8; ++row)
        p.bytes({0x3E, 0xFF, 0x22, 0xAF, 0x22}); // colour 1: low plane set
    for (int row = 0; row < 8; ++row)
        p.bytes({0xAF, 0x22, 0x3E, 0xFF, 0x22}); // colour 2: high plane set
    p.bytes({0x3E, 0xFF});
    p.fill(16); // colour 3: both planes

    // The map: nine rows of 10 red and 10 green tiles, nine rows of 20 blue ones.
    p.bytes({0x21, 0x00, 0x98, 0x0E, 9}); // LD HL,$9800; LD C,9
    size_t top = p.here();
    p.bytes({0x3E, 1});
    p.fill(10);
    p.bytes({0x3E, 2});
    p.fill(10);
    p.bytes({0xAF});
    p.fill(12);
    p.bytes({0x0D}); // DEC C
    p.jumpBack(JR_NZ, top);
    p.bytes({0x0E, 9});
    size_t bottom = p.here();
    p.bytes({0x3E, 3});
    p.fill(20);
    p.bytes({0xAF});
    p.fill(12);
    p.bytes({0x0D});
    p.jumpBack(JR_NZ, bottom);

    // Colours: grey shades without colour hardware; black, red, green, blue with it.
    p.setRegister(BGP, 0xE4);
    p.setRegister(BCPS, 0x80);
    for (uint8_t value : {0x00, 0x00, 0x1F, 0x00, 0xE0, 0x03, 0x00, 0x7C})
        p.setRegister(BCPD, value);

    // 440 Hz on channel 2: sound on, both speakers, half duty, full volume, triggered.
    p.setRegister(0x26, 0x80);
    p.setRegister(0x24, 0x77);
    p.setRegister(0x25, 0xFF);
    p.setRegister(0x16, 0x80);
    p.setRegister(0x17, 0xF0);
    p.setRegister(0x18, 0xD6);
    p.setRegister(0x19, 0x86);

    p.setRegister(LCDC, 0x91); // screen on, tiles at $8000, map at $9800

    // Once per frame: SCX = 64 while A is held, else 0.
    size_t frame = p.here();
    p.bytes({0xF0, LY, 0xFE, 144});
    p.jumpBack(JR_NZ, frame);
    p.setRegister(P1, 0x10);                         // select the buttons
    p.bytes({0xF0, P1, 0xF0, P1, 0x2F, 0xE6, 0x01}); // read twice; CPL; AND 1
    p.bytes({0x0F, 0x0F, 0xE0, SCX});                // RRCA twice: 1 -> 64
    p.bytes({0x21, 0x00, 0xC0, 0x34});               // INC ($C000): frames so far
    size_t leave = p.here();
    p.bytes({0xF0, LY, 0xFE, 144});
    p.jumpBack(JR_Z, leave);
    p.jumpBack(JR, frame);

    // Header: the boot logo (cores such as mGBA refuse a cartridge without it), title, colour
    // support, a cartridge with battery-backed RAM, and its checksum.
    const uint8_t logo[48] = {0xCE, 0xED, 0x66, 0x66, 0xCC, 0x0D, 0x00, 0x0B, 0x03, 0x73,
                              0x00, 0x83, 0x00, 0x0C, 0x00, 0x0D, 0x00, 0x08, 0x11, 0x1F,
                              0x88, 0x89, 0x00, 0x0E, 0xDC, 0xCC, 0x6E, 0xE6, 0xDD, 0xDD,
                              0xD9, 0x99, 0xBB, 0xBB, 0x67, 0x63, 0x6E, 0x0E, 0xEC, 0xCC,
                              0xDD, 0xDC, 0x99, 0x9F, 0xBB, 0xB9, 0x33, 0x3E};
    for (size_t i = 0; i < sizeof logo; ++i)
        p.rom[0x104 + i] = logo[i];
    const char title[] = "ZARVO PATTERN";
    for (size_t i = 0; i + 1 < sizeof title; ++i)
        p.rom[0x134 + i] = uint8_t(title[i]);
    // mGBA takes a file for a Game Boy program only when the logo area opens with these bytes.
    for (size_t i = 0; i < 4; ++i)
        p.rom[0x104 + i] = std::array<uint8_t, 4>{0xCE, 0xED, 0x66, 0x66}[i];
    p.rom[0x143] = 0x80; // runs on both, in colour where it can
    p.rom[0x147] = 0x03; // MBC1, RAM, battery
    p.rom[0x148] = 0x00; // 32 KiB
    p.rom[0x149] = 0x02; // 8 KiB of RAM
    uint8_t check = 0;
    for (size_t i = 0x134; i <= 0x14C; ++i)
        check = uint8_t(check - p.rom[i] - 1);
    p.rom[0x14D] = check;
    uint16_t global = 0;
    for (size_t i = 0; i < p.rom.size(); ++i) {
        if (i != 0x14E && i != 0x14F)
            global = uint16_t(global + p.rom[i]);
    }
    p.rom[0x14E] = uint8_t(global >> 8);
    p.rom[0x14F] = uint8_t(global);

    FILE *out = std::fopen(argv[1], "wb");
    if (!out || std::fwrite(p.rom.data(), 1, p.rom.size(), out) != p.rom.size()
        || std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
