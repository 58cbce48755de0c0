// A plug-in file's kind, from the first bytes of its header: ELF (Linux and
// other Unix systems), PE (Windows; the "MZ" stub, then "PE\0\0" and the COFF
// file header at the offset stored at 0x3C) or Mach-O. Only what tells a
// library this build can load from one it cannot is read.
#include "bridge/LibraryKind.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/PluginPath.h"
#include "include/OrvaneTypes.h"
#include "platform/Platform.h"
#include "vst3/Vst3.h"

namespace {

// Mach-O needs no value here: Module_Read recognises it but reports it as foreign without
// comparing it with OwnFormat.
enum FileFormat { FormatElf, FormatPe };

// What this build loads.
#if defined(_WIN32)
const FileFormat OwnFormat = FormatPe;
#else
const FileFormat OwnFormat = FormatElf;
#endif
#if defined(__x86_64__) || defined(_M_X64)
// Both numbers are set in every branch, because DescribeElf and DescribePe are both compiled
// whatever format this build loads.
const uint16_t OwnElfMachine = 62;
const uint16_t OwnPeMachine = 0x8664;
#elif defined(__i386__) || defined(_M_IX86)
const uint16_t OwnElfMachine = 3;
const uint16_t OwnPeMachine = 0x014C;
#elif defined(__aarch64__)
const uint16_t OwnElfMachine = 183;
const uint16_t OwnPeMachine = 0xAA64;
#else
// Neither machine table has a row for 0, so LibraryKind_DescribeOwn falls back to "this machine".
const uint16_t OwnElfMachine = 0;
const uint16_t OwnPeMachine = 0;
#endif
// Pointers of 8 bytes give 64, of 4 bytes give 32. A file must match this as well as the machine
// number to count as this build's own.
const int OwnBits = sizeof(void*) * 8;

// The class is the single byte at offset 4 of the ELF header, so it can be read before the byte
// order is known.
const int ElfClass32 = 1;
const int ElfClass64 = 2;
const uint16_t ElfTypeRelocatable = 1;
const uint16_t ElfTypeExecutable = 2;
const uint16_t ElfTypeShared = 3;
// This is one bit among other flags, so it is tested with a mask, while the ELF types above are
// compared as whole values.
const uint16_t PeCharacteristicDll = 0x2000;
const uint16_t PeOptionalMagic32 = 0x010B;
const uint16_t PeOptionalMagic64 = 0x020B;
// Far enough for any real stub; a larger offset is not a PE file.
const uint32_t PeLongestStub = 1u << 20;

struct MachineName {
    uint16_t number;
    const char* name;
};

// ELF and PE number machines separately: x86-64 is 62 here and 0x8664 in the next table. A number
// must be looked up in the table of its own format.
const MachineName ElfMachines[] = {
    {2, "SPARC"},     {3, "x86"},          {8, "MIPS"},        {20, "PowerPC"},
    {21, "PowerPC 64"}, {22, "IBM S/390"}, {40, "ARM"},        {43, "SPARC V9"},
    {62, "x86-64"},   {183, "ARM64"},      {243, "RISC-V"},    {258, "LoongArch"},
};

const MachineName PeMachines[] = {
    {0x014C, "x86"}, {0x8664, "x86-64"}, {0xAA64, "ARM64"}, {0x01C4, "ARM"}, {0x0200, "Itanium"},
};

// Taking the array by reference lets the compiler deduce Count, so a new row needs no other
// change. A number without a row gives null, and each caller must supply its own wording for that.
template <size_t Count>
const char* Machine_Name(const MachineName (&table)[Count], uint16_t number) {
    for (const MachineName& machine : table)
        if (machine.number == number) return machine.name;
    return nullptr;
}

// The bytes 3E 00 give 62 when read as little-endian, and 0x3E00 when read as big-endian.
uint16_t Get16(const uint8_t* at, bool bigEndian) {
    return bigEndian ? (uint16_t)(at[0] << 8 | at[1]) : (uint16_t)(at[1] << 8 | at[0]);
}

// Reads an unsigned number of 1 to 8 bytes, where step i fetches the byte of weight 256^i. For the
// big-endian bytes 00 00 00 02, step 0 takes at[3] and the result is 2. The cast comes before the
// shift because shifts go up to 56 bits, too far for an int.
uint64_t GetWord(const uint8_t* at, int bytes, bool bigEndian) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= (uint64_t)at[bigEndian ? bytes - 1 - i : i] << (8 * i);
    return value;
}

// Each byte is widened to unsigned first: a top byte of 0x80 or more, shifted by 24 as an int,
// would run into the sign bit.
uint32_t Get32Little(const uint8_t* at) {
    return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
}

// Bytes read from offset; fewer at the end of the file.
uint32_t File_ReadAt(PlatformFile file, int64_t offset, uint8_t* buffer, uint32_t size) {
    // A failed seek counts as zero bytes read, so callers need only compare the result with the
    // size they asked for.
    if (Platform_FileSeek(file, offset, PlatformSeekBegin) != offset) return 0;
    uint32_t total = 0;
    // One read may deliver less than was asked for, so reading goes on until the buffer is full or
    // a read brings nothing.
    while (total < size) {
        uint32_t done = Platform_FileRead(file, buffer + total, size - total);
        if (done == 0) break;
        total += done;
    }
    return total;
}

const char* Text(char* buffer, size_t size, const char* text) {
    // The "%s" keeps a percent sign in the text from being taken as a format. Text that is too
    // long is cut to size - 1 characters and still terminated.
    std::snprintf(buffer, size, "%s", text);
    return buffer;
}

// Whether a shared object is a position-independent program: its dynamic
// section carries DF_1_PIE in DT_FLAGS_1, which the system's loader refuses
// to load as a library.
bool Elf_IsProgram(PlatformFile file, const uint8_t* header, int bits, bool bigEndian) {
    // The search has two stages: find the first program header of the dynamic type, then walk that
    // section's tag and value pairs. Whatever cannot be read answers false, which leaves the file
    // described as a library.
    const uint32_t ProgramTypeDynamic = 2;
    const uint64_t TagFlags1 = 0x6FFFFFFB;
    const uint64_t FlagPie = 0x08000000;
    // These limits bound the reads whatever counts the file claims. In a 64-bit file, 512 entries
    // of 16 bytes come to 8192 bytes of the dynamic section.
    const int ProgramHeadersRead = 64, DynamicEntriesRead = 512;
    // bits must be 32 or 64 here, and the caller skips this check for an unknown class. The field
    // offsets below depend on this width, since addresses and offsets take 4 bytes in one layout
    // and 8 in the other.
    int word = bits / 8;
    uint64_t tableOffset = GetWord(header + (word == 8 ? 32 : 28), word, bigEndian);
    uint16_t entrySize = Get16(header + (word == 8 ? 54 : 42), bigEndian);
    uint16_t entries = Get16(header + (word == 8 ? 56 : 44), bigEndian);
    uint8_t entry[64];
    // The lower bound ensures that the fields read below lie inside the entry; the upper one keeps
    // the read inside the 64-byte array.
    if (entrySize < (word == 8 ? 56 : 32) || entrySize > sizeof entry) return false;
    for (int i = 0; i < entries && i < ProgramHeadersRead; ++i) {
        if (File_ReadAt(file, (int64_t)(tableOffset + (uint64_t)i * entrySize), entry, entrySize) != entrySize)
            return false;
        // The type is the first four bytes of a program header in both widths, so it is read
        // without regard to word.
        if (GetWord(entry, 4, bigEndian) != ProgramTypeDynamic) continue;
        uint64_t dynamicOffset = GetWord(entry + (word == 8 ? 8 : 4), word, bigEndian);
        uint64_t dynamicSize = GetWord(entry + (word == 8 ? 32 : 16), word, bigEndian);
        // An entry is two words, 16 bytes in a 64-bit file, and a partial one at the end is not
        // read. With a dynamicSize of 40, the entries at 0 and 16 are read; the one at 32 would
        // need 48 bytes.
        for (uint64_t at = 0; at + 2 * word <= dynamicSize && at / (2 * word) < DynamicEntriesRead; at += 2 * word) {
            uint8_t pair[16];
            if (File_ReadAt(file, (int64_t)(dynamicOffset + at), pair, (uint32_t)(2 * word)) != (uint32_t)(2 * word))
                return false;
            uint64_t tag = GetWord(pair, word, bigEndian);
            // A zero tag ends the dynamic section, even when dynamicSize leaves room after it.
            if (tag == 0) return false;
            if (tag == TagFlags1) return (GetWord(pair + word, word, bigEndian) & FlagPie) != 0;
        }
        return false;
    }
    return false;
}

// What tells the kinds of ELF file apart, from a header of 20 bytes or more.
struct ElfFacts {
    uint8_t encoding;  // 1 little-endian, 2 big-endian
    uint16_t type;
    uint16_t machine;
    int bits;  // 0 for a class that is neither
};

// The class, encoding, type and machine sit at the same offsets in 32-bit and 64-bit files, so
// nothing here depends on the width. The last byte read is 19, which is why callers check for 20
// bytes first. An encoding other than 2 is read as little-endian.
ElfFacts Elf_Facts(const uint8_t* header) {
    ElfFacts facts;
    facts.encoding = header[5];
    bool bigEndian = facts.encoding == 2;
    facts.type = Get16(header + 16, bigEndian);
    facts.machine = Get16(header + 18, bigEndian);
    facts.bits = header[4] == ElfClass64 ? 64 : header[4] == ElfClass32 ? 32 : 0;
    return facts;
}

// The same for PE, whose header lies where the DOS stub points; false when
// none is there (a DOS program).
struct PeFacts {
    uint16_t machine;
    bool isDll;
    int bits;  // 0 for an optional header that is neither
};

// facts is written only when the result is true, so callers must check the result before using it.
bool Pe_Facts(PlatformFile file, const uint8_t* header, uint32_t got, PeFacts* facts) {
    // The offset of the PE header takes the four bytes 0x3C to 0x3F, so a shorter file cannot hold
    // it.
    if (got < 0x40) return false;
    uint32_t peOffset = Get32Little(header + 0x3C);
    // 26 bytes hold the signature (4), the COFF file header (20) and the optional header's magic
    // (2). The characteristics are 18 bytes into the COFF header, hence offset 22.
    uint8_t pe[26];
    if (peOffset > PeLongestStub || File_ReadAt(file, peOffset, pe, sizeof pe) != sizeof pe ||
        std::memcmp(pe, "PE\0\0", 4) != 0)
        return false;
    facts->machine = Get16(pe + 4, false);
    facts->isDll = (Get16(pe + 22, false) & PeCharacteristicDll) != 0;
    uint16_t optionalMagic = Get16(pe + 24, false);
    facts->bits = optionalMagic == PeOptionalMagic64 ? 64 : optionalMagic == PeOptionalMagic32 ? 32 : 0;
    return true;
}

// The literal is in two pieces because a hex escape takes every hex digit that follows: joined up,
// the E of "ELF" would become part of the escape.
bool Header_IsElf(const uint8_t* header, uint32_t got) { return got >= 4 && std::memcmp(header, "\x7F" "ELF", 4) == 0; }
bool Header_IsPe(const uint8_t* header, uint32_t got) { return got >= 2 && header[0] == 'M' && header[1] == 'Z'; }

LibraryFit DescribeElf(PlatformFile file, const uint8_t* header, uint32_t got, char* buffer, size_t size) {
    if (got < 20) {
        Text(buffer, size, "a damaged ELF file (its header is cut short)");
        return LibraryFitNone;
    }
    ElfFacts facts = Elf_Facts(header);
    bool bigEndian = facts.encoding == 2;
    uint16_t type = facts.type;
    uint16_t machine = facts.machine;
    int bits = facts.bits;
    // Position-independent programs carry the same type number as libraries, so only the dynamic
    // section tells them apart. The check reads fields up to byte 57 of the header and is skipped
    // when the file has fewer than 64 bytes.
    if (type == ElfTypeShared && bits && got >= 64 && Elf_IsProgram(file, header, bits, bigEndian))
        type = ElfTypeExecutable;
    const char* what = type == ElfTypeShared       ? "library"
                       : type == ElfTypeExecutable ? "program"
                       : type == ElfTypeRelocatable ? "object file"
                                                    : "file";
    const char* notLibrary = type == ElfTypeShared ? "" : type == ElfTypeRelocatable ? ", not a linked library"
                                                                                     : ", not a library";
    const char* name = Machine_Name(ElfMachines, machine);
    // This stays outside the if because name may point into it until the description is written.
    char machineText[32];
    if (!name) {
        std::snprintf(machineText, sizeof machineText, "machine %u", (unsigned)machine);
        name = machineText;
    }
    // A machine with both widths says which one it is.
    bool sayBits = machine == OwnElfMachine || machine == 3 || machine == 62 || bits == 0;
    // On an x86-64 build, a 32-bit x86 library reads "a 32-bit ELF library for x86", while one for
    // ARM64 reads "an ELF library for ARM64".
    if (sayBits && bits)
        std::snprintf(buffer, size, "a %d-bit ELF %s for %s%s", bits, what, name, notLibrary);
    else
        std::snprintf(buffer, size, "an ELF %s for %s%s", what, name, notLibrary);
    // The description is already written by now, so a program or an object file is explained to
    // the caller too.
    if (type != ElfTypeShared) return LibraryFitNone;
    bool own = OwnFormat == FormatElf && machine == OwnElfMachine && bits == OwnBits;
    return own ? LibraryFitOwn : LibraryFitForeign;
}

LibraryFit DescribePe(PlatformFile file, const uint8_t* header, uint32_t got, char* buffer, size_t size) {
    PeFacts facts;
    if (!Pe_Facts(file, header, got, &facts)) {
        Text(buffer, size, "a DOS program, not a library");
        return LibraryFitNone;
    }
    uint16_t machine = facts.machine;
    bool isDll = facts.isDll;
    int bits = facts.bits;
    const char* name = Machine_Name(PeMachines, machine);
    char machineText[32];
    if (!name) {
        // Unknown PE machines are shown in hex, as in the table above; DescribeElf shows unknown
        // ELF ones in decimal.
        std::snprintf(machineText, sizeof machineText, "machine 0x%04X", (unsigned)machine);
        name = machineText;
    }
    const char* what = isDll ? "DLL" : "program (.exe)";
    const char* notDll = isDll ? "" : ", not a DLL";
    if (bits)
        std::snprintf(buffer, size, "a %d-bit Windows %s (%s)%s", bits, what, name, notDll);
    else
        std::snprintf(buffer, size, "a Windows %s (%s)%s", what, name, notDll);
    if (!isDll) return LibraryFitNone;
    // Machine and width must both match: in a 64-bit Windows build, a DLL with machine 0x014C is
    // foreign although its format is right.
    bool own = OwnFormat == FormatPe && machine == OwnPeMachine && bits == OwnBits;
    return own ? LibraryFitOwn : LibraryFitForeign;
}

// Nothing but printing characters, tabs, line ends and escapes in what was
// read: a script, a list, a CSV file given in the wrong place.
bool Header_IsText(const uint8_t* header, uint32_t got) {
    // Bytes from 0x80 up are let through, so UTF-8 text counts as text. A single zero byte is
    // enough to rule a file out.
    for (uint32_t i = 0; i < got; ++i)
        if (header[i] < 0x09 || (header[i] > 0x0D && header[i] < 0x20 && header[i] != 0x1B) || header[i] == 0x7F)
            return false;
    return got > 0;
}

// The caller must have read at least four bytes. The 32-bit and 64-bit magics appear in both byte
// orders; the last row marks a universal file, which holds several machines.
bool IsMachO(const uint8_t* header) {
    static const uint8_t magics[][4] = {
        {0xFE, 0xED, 0xFA, 0xCE}, {0xCE, 0xFA, 0xED, 0xFE}, {0xFE, 0xED, 0xFA, 0xCF},
        {0xCF, 0xFA, 0xED, 0xFE}, {0xCA, 0xFE, 0xBA, 0xBE},
    };
    for (const uint8_t* magic : magics)
        if (std::memcmp(header, magic, 4) == 0) return true;
    return false;
}

// The file's first bytes, zero-filled past its end; the file stays open for
// what lies further in. Null when it cannot be opened. A path that chooses
// one plug-in of a file ("file#id") is read as its file.
PlatformFile Header_Read(const char* path, uint8_t (&header)[64], uint32_t* got) {
    // On success the caller owns the open file and must close it. On failure neither header nor
    // got is written.
    std::string name, id;
    if (path) PluginPath_Split(path, &name, &id);
    PlatformFile file = path ? Platform_FileOpenExisting(name.c_str()) : nullptr;
    if (!file) return nullptr;
    std::memset(header, 0, sizeof header);
    *got = File_ReadAt(file, 0, header, sizeof header);
    return file;
}

LibraryFit Module_Read(const char* path, char* buffer, size_t size) {
    uint8_t header[64];
    uint32_t got = 0;
    PlatformFile file = Header_Read(path, header, &got);
    if (!file) return LibraryFitUnreadable;
    LibraryFit fit = LibraryFitNone;
    // The order matters: "MZ" is made of printing characters, so the PE test has to come before
    // the text test. An empty file goes first because it has no bytes to judge.
    if (got == 0)
        Text(buffer, size, "not a library (an empty file)");
    else if (Header_IsElf(header, got))
        fit = DescribeElf(file, header, got, buffer, size);
    else if (Header_IsPe(header, got))
        fit = DescribePe(file, header, got, buffer, size);
    else if (got >= 4 && IsMachO(header)) {
        Text(buffer, size, "a macOS library (Mach-O)");
        fit = LibraryFitForeign;
    } else if (Header_IsText(header, got))
        Text(buffer, size, "not a library (a text file)");
    else
        Text(buffer, size, "not a library");
    Platform_FileClose(file);
    return fit;
}

// A library named .clap is described as the CLAP plug-in it is, with the
// kind of library that holds it.
void Clap_Describe(const char* path, char* buffer, size_t size) {
    std::string name, id;
    PluginPath_Split(path, &name, &id);
    if (!PluginPath_IsClapFile(name.c_str())) return;
    // The text is copied out first, because snprintf must not read from the buffer it is writing
    // to.
    std::string library(buffer);
    std::snprintf(buffer, size, "a CLAP plug-in (%s)", library.c_str());
}

}  // namespace

// A VST 3 path is the module it leads to, whose binary decides the kind.
LibraryFit LibraryKind_Read(const char* path, char* buffer, size_t size) {
    if (!buffer || size == 0) return LibraryFitUnreadable;
    char module[4096];
    if (!Vst3_IsPluginPath(path)) {
        LibraryFit fit = Module_Read(path, buffer, size);
        // Only a real library is given the CLAP wording. A text file named .clap keeps its plain
        // description.
        if (path && (fit == LibraryFitOwn || fit == LibraryFitForeign)) Clap_Describe(path, buffer, size);
        return fit;
    }
    if (!Vst3_ModulePath(path, module, sizeof module)) return LibraryFitUnreadable;
    // The module's description goes to a buffer of its own, so that it can be wrapped into the
    // caller's. Unlike for CLAP, it is wrapped whatever the fit, even when the module is no
    // library.
    char inner[256];
    LibraryFit fit = Module_Read(module, inner, sizeof inner);
    if (fit == LibraryFitUnreadable) return fit;
    std::snprintf(buffer, size, "a VST 3 plug-in (%s)", inner);
    return fit;
}

// The pointer returned is the caller's own buffer. A null result does not mean the buffer is
// untouched: for a library of this build's kind, the description has been written there.
const char* LibraryKind_Describe(const char* path, char* buffer, size_t size) {
    LibraryFit fit = LibraryKind_Read(path, buffer, size);
    return fit == LibraryFitForeign || fit == LibraryFitNone ? buffer : nullptr;
}

const char* LibraryKind_DescribeOwn(char* buffer, size_t size) {
    if (!buffer || size == 0) return nullptr;
    if (OwnFormat == FormatPe) {
        const char* name = Machine_Name(PeMachines, OwnPeMachine);
        std::snprintf(buffer, size, "%d-bit Windows DLLs (%s)", OwnBits, name ? name : "this machine");
    } else {
        const char* name = Machine_Name(ElfMachines, OwnElfMachine);
        std::snprintf(buffer, size, "%d-bit ELF libraries for %s", OwnBits, name ? name : "this machine");
    }
    return buffer;
}

int32_t LibraryKind_DescribeFile(const char* path, char* buffer, int32_t len) {
    // This also guards the casts to size_t below, where a negative len would turn into a huge
    // size.
    if (!buffer || len < 1) return ORVANE_FILE_UNREADABLE;
    // A null path asks what this build loads instead of asking about a file.
    if (!path) return LibraryKind_DescribeOwn(buffer, (size_t)len) ? ORVANE_FILE_LIBRARY : ORVANE_FILE_UNREADABLE;
    switch (LibraryKind_Read(path, buffer, (size_t)len)) {
    case LibraryFitOwn: return ORVANE_FILE_LIBRARY;
    case LibraryFitForeign: return ORVANE_FILE_FOREIGN_LIBRARY;
    case LibraryFitNone: return ORVANE_FILE_NOT_LIBRARY;
    default: break;
    }
    // An unreadable file may have left the buffer unwritten, so it is made an empty string before
    // the caller sees it.
    buffer[0] = 0;
    return ORVANE_FILE_UNREADABLE;
}

// Sorts a file by bridge kind, whatever this build itself can load. It repeats the header tests of
// Module_Read but writes no text.
LibraryBinary LibraryKind_Binary(const char* path) {
    char module[4096];
    // path may point into module from here on, so module has to live as long as path is used. A
    // path that leads to no module is read as it stands.
    if (Vst3_ModulePath(path, module, sizeof module)) path = module;
    uint8_t header[64];
    uint32_t got = 0;
    PlatformFile file = Header_Read(path, header, &got);
    if (!file) return LibraryBinaryOther;
    LibraryBinary binary = LibraryBinaryOther;
    PeFacts pe;
    if (Header_IsElf(header, got) && got >= 20) {
        // Elf_Facts reads 20 bytes without checking, so the length test above must stay in front
        // of it.
        ElfFacts elf = Elf_Facts(header);
        if (elf.bits == 64 && elf.encoding == 1 && elf.type == ElfTypeShared && elf.machine == 62)
            binary = LibraryBinaryElf64;
    } else if (Header_IsPe(header, got) && Pe_Facts(file, header, got, &pe) && pe.isDll) {
        // A DLL whose machine and width fit neither pair, such as one for ARM64, stays
        // LibraryBinaryOther.
        if (pe.machine == 0x014C && pe.bits == 32) binary = LibraryBinaryPe32;
        if (pe.machine == 0x8664 && pe.bits == 64) binary = LibraryBinaryPe64;
    }
    Platform_FileClose(file);
    return binary;
}

// A 32-bit ELF build, or one for a machine other than x86-64, answers LibraryBinaryOther, since
// LibraryBinary has no value for it.
LibraryBinary LibraryKind_Own() {
    if (OwnFormat == FormatPe) return OwnBits == 64 ? LibraryBinaryPe64 : LibraryBinaryPe32;
    return OwnBits == 64 && OwnElfMachine == 62 ? LibraryBinaryElf64 : LibraryBinaryOther;
}
