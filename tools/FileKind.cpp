// See FileKind.h. Only headers are read: the DOS stub's pointer to the PE
// header and its machine field, or the ELF identification and machine.
#include "tools/FileKind.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Tells from a file's first bytes what kind of file it is and whether this build could load it as
// a plug-in. FileKind_Read takes up to 64 bytes and chooses by the signature: DescribePe follows
// the DOS header to the PE header, DescribeElf works from those bytes alone, and the rest is named
// on the spot. The Own constants, fixed when orvane is built, are what both compare a file
// against.
uint16_t Little16(const unsigned char* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
// Each byte is widened to unsigned before the shift, since a top byte of 0x80 or more would not
// fit a signed int when shifted by 24.
uint32_t Little32(const unsigned char* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

enum Format { FormatPe, FormatElf, FormatOther };

#if defined(_WIN32) && defined(_WIN64)
// _WIN32 is defined in 64-bit Windows builds too, so the 64-bit case has to be tested first.
const Format OwnFormat = FormatPe;
const int OwnBits = 64;
const char OwnText[] = "a 64-bit Windows program and loads 64-bit Windows DLLs (x86-64)";
#elif defined(_WIN32)
const Format OwnFormat = FormatPe;
const int OwnBits = 32;
const char OwnText[] = "a 32-bit Windows program and loads 32-bit Windows DLLs (x86)";
#elif defined(__x86_64__)
const Format OwnFormat = FormatElf;
const int OwnBits = 64;
const char OwnText[] = "an x86-64 Linux program and loads x86-64 ELF libraries";
#elif defined(__aarch64__)
const Format OwnFormat = FormatElf;
const int OwnBits = 64;
const char OwnText[] = "an ARM64 Linux program and loads ARM64 ELF libraries";
#else
const Format OwnFormat = FormatElf;
const int OwnBits = 32;
const char OwnText[] = "a 32-bit Linux program";
#endif

const char* PeMachine(uint16_t machine, int* bits) {
    switch (machine) {
        case 0x014C: *bits = 32; return "x86";
        case 0x8664: *bits = 64; return "x86-64";
        case 0xAA64: *bits = 64; return "ARM64";
        case 0x01C4: *bits = 32; return "ARM";
        // Zero bits means the width is unknown; DescribePe may still learn it from the optional
        // header.
        default: *bits = 0; return "an unknown processor";
    }
}

const char* ElfMachine(uint16_t machine) {
    switch (machine) {
        case 3: return "x86";
        case 62: return "x86-64";
        case 183: return "ARM64";
        case 40: return "ARM";
        case 243: return "RISC-V";
        case 8: return "MIPS";
        case 20: return "PowerPC";
        case 21: return "PowerPC 64";
        case 22: return "IBM Z";
        default: return "an unknown processor";
    }
}

#if defined(__x86_64__) || defined(_WIN64)
// ELF machine numbers, matched against the cases of ElfMachine. In a Windows build the OwnFormat
// test in DescribeElf already rules loading out.
const uint16_t OwnMachine = 62;
#elif defined(__aarch64__)
const uint16_t OwnMachine = 183;
#else
const uint16_t OwnMachine = 3;
#endif

// Bytes from 0x80 up pass, so UTF-8 counts as text, as do tab to carriage return and escape. A
// zero byte fails, so UTF-16 text in Latin letters does not pass.
bool LooksLikeText(const unsigned char* bytes, size_t count) {
    if (count == 0) return false;
    for (size_t i = 0; i < count; i++)
        if (bytes[i] < 0x09 || (bytes[i] > 0x0D && bytes[i] < 0x20 && bytes[i] != 0x1B)) return false;
    return true;
}

void DescribePe(FILE* file, const unsigned char* head, size_t got, FileKind* kind) {
    // 4 bytes of signature, 20 of file header and the first 2 of the optional header: the machine
    // is at 4, the characteristics at 4 + 18 = 22 and the optional magic at 24.
    unsigned char pe[26];
    // The PE header's position is stored in the last four of the 64 DOS header bytes, so a shorter
    // file gets 0 and is taken for a DOS program.
    uint32_t offset = got >= 64 ? Little32(head + 60) : 0;
    if (offset == 0 || std::fseek(file, (long)offset, SEEK_SET) != 0 || std::fread(pe, 1, sizeof pe, file) != sizeof pe ||
        std::memcmp(pe, "PE\0\0", 4) != 0) {
        kind->text = "a DOS program, not a Windows DLL";
        return;
    }
    int bits = 0;
    const char* machine = PeMachine(Little16(pe + 4), &bits);
    uint16_t characteristics = Little16(pe + 22);
    uint16_t optional = Little16(pe + 24);  // 0x10B PE32, 0x20B PE32+
    // The optional header's magic decides the width over the machine field, so a file for an
    // unknown processor can still be called 64-bit.
    if (optional == 0x20B) bits = 64;
    if (optional == 0x10B) bits = 32;
    bool dll = (characteristics & 0x2000) != 0;
    kind->library = dll;
    std::string width = bits ? std::to_string(bits) + "-bit " : "";
    kind->text = "a " + width + "Windows " + (dll ? "DLL" : "program, not a DLL,") + " (" + machine + ")";
    // Width alone is not enough: an ARM64 DLL is 64-bit as well, but a 64-bit build accepts just
    // machine 0x8664.
    kind->loadable = dll && OwnFormat == FormatPe && bits == OwnBits &&
                     (Little16(pe + 4) == (OwnBits == 64 ? 0x8664 : 0x014C));
}

void DescribeElf(const unsigned char* head, size_t got, FileKind* kind) {
    // The type is at bytes 16 and 17 and the machine at 18 and 19, so 20 bytes are all that is
    // needed.
    if (got < 20) {
        kind->text = "an ELF file cut short";
        return;
    }
    int bits = head[4] == 2 ? 64 : 32;
    bool little = head[5] != 2;
    // Byte 5 gives the file's byte order. In a big-endian file the type bytes 00 03 make 3; read
    // the little-endian way they would make 0x0300.
    uint16_t type = little ? Little16(head + 16) : (uint16_t)((head[16] << 8) | head[17]);
    uint16_t machine = little ? Little16(head + 18) : (uint16_t)((head[18] << 8) | head[19]);
    kind->library = type == 3;  // ET_DYN: shared objects and position-independent programs
    kind->text = std::string(type == 3 ? "an ELF library" : type == 1 ? "an ELF object file, not a library," :
                             "an ELF program, not a library,") + " for " + ElfMachine(machine) + " (" +
                 std::to_string(bits) + "-bit)";
    kind->loadable = type == 3 && OwnFormat == FormatElf && machine == OwnMachine && bits == OwnBits;
}

}  // namespace

FileKind FileKind_Read(const char* path) {
    FileKind kind;
    FILE* file = std::fopen(path, "rb");
    // A file that cannot be opened comes back with the defaults: readable false and no text.
    if (!file) return kind;
    unsigned char head[64];
    size_t got = std::fread(head, 1, sizeof head, file);
    kind.readable = true;
    if (got >= 2 && head[0] == 'M' && head[1] == 'Z') {
        DescribePe(file, head, got, &kind);
    } else if (got >= 4 && std::memcmp(head, "\x7F" "ELF", 4) == 0) {
        DescribeElf(head, got, &kind);
    } else if (got >= 4 && (Little32(head) == 0xFEEDFACF || Little32(head) == 0xFEEDFACE ||
                            std::memcmp(head, "\xCA\xFE\xBA\xBE", 4) == 0)) {
        // Loadable stays false, as no build loads Mach-O. The universal signature is stored
        // big-endian and so is compared byte by byte.
        kind.library = true;
        kind.text = "a macOS library (Mach-O)";
    } else if (got == 0) {
        kind.text = "not a library at all: the file is empty";
    } else if (LooksLikeText(head, got)) {
        kind.text = "not a library at all: it is a text file";
    } else {
        kind.text = "not a library at all";
    }
    std::fclose(file);
    return kind;
}

// The text starts after the verb, so the caller supplies the beginning of the sentence.
const char* FileKind_OwnKind() { return OwnText; }
