// What a file that does not load as a plug-in is, and which bridge serves
// it, read from its header: a table of made-up headers of every kind, and the
// real libraries of this build.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "bridge/LibraryKind.h"
#include "include/OrvaneTypes.h"

namespace {

// Which build would take the file as its own kind of library.
enum Own { OwnNone, OwnLinuxX64, OwnWin32, OwnWin64 };

#if defined(_WIN64)
// _WIN64 is tested first because 64-bit Windows compilers define _WIN32 as well; the other order
// would label a 64-bit build OwnWin32.
const Own ThisBuild = OwnWin64;
#elif defined(_WIN32)
const Own ThisBuild = OwnWin32;
#else
const Own ThisBuild = OwnLinuxX64;
#endif

// Writes value at bytes[at] and bytes[at + 1], low byte first unless big is set: 183 (0x00B7)
// becomes B7 00, or 00 B7 when big. Nothing is resized or checked, so the vector must already
// reach past at + 1.
void Put16(std::vector<uint8_t>& bytes, size_t at, uint16_t value, bool big = false) {
    bytes[at + (big ? 1 : 0)] = (uint8_t)value;
    bytes[at + (big ? 0 : 1)] = (uint8_t)(value >> 8);
}

// Only the identification bytes, type and machine are filled in; the rest stays zero. Both fields
// sit at the same offsets in 32-bit and 64-bit ELF, so one layout serves either class. Type 1 is
// an object file, 2 a program, 3 a shared object.
std::vector<uint8_t> Elf(int elfClass, int data, uint16_t type, uint16_t machine) {
    std::vector<uint8_t> bytes(64, 0);
    // The literal is split because a hex escape takes every hex digit after it: unsplit, the E of
    // ELF would join \x7F.
    std::memcpy(bytes.data(), "\x7F" "ELF", 4);
    bytes[4] = (uint8_t)elfClass;
    bytes[5] = (uint8_t)data;
    bytes[6] = 1;
    // Data encoding 2 means big-endian, and the header's own fields follow it, so a reader that
    // ignores the encoding gets the wrong machine.
    Put16(bytes, 16, type, data == 2);
    Put16(bytes, 18, machine, data == 2);
    return bytes;
}

// An "MZ" stub pointing at a PE signature, COFF header and optional-header magic.
std::vector<uint8_t> Pe(uint16_t machine, uint16_t characteristics, uint16_t optionalMagic) {
    // After the stub come 4 bytes of signature, 20 of COFF header and 2 of optional-header magic:
    // 26, so the last Put16 below ends exactly at the vector's end.
    std::vector<uint8_t> bytes(0x80 + 26, 0);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    // The offset of the PE signature is a 32-bit little-endian field; 0x80 fits its lowest byte
    // and the other three stay zero.
    bytes[0x3C] = 0x80;
    std::memcpy(&bytes[0x80], "PE\0\0", 4);
    Put16(bytes, 0x80 + 4, machine);
    Put16(bytes, 0x80 + 22, characteristics);
    Put16(bytes, 0x80 + 24, optionalMagic);
    return bytes;
}

// Stops at the first zero byte and drops the terminator, so table rows with binary content use
// initializer lists instead.
std::vector<uint8_t> Bytes(const char* text) { return std::vector<uint8_t>(text, text + std::strlen(text)); }

// Whether the file is a library of some kind, whichever build takes it.
enum Shape { NoLibrary, Library };

struct KindCase {
    const char* label;
    std::vector<uint8_t> header;
    // OwnNone also covers real libraries that none of the three builds takes, such as the ARM64
    // ones.
    Own own;
    Shape shape;
    const char* description;  // when this build does not take it
};

// The kind a bridge program exists for: the same as the build that takes it.
LibraryBinary BinaryOf(Own own) {
    switch (own) {
    case OwnLinuxX64: return LibraryBinaryElf64;
    case OwnWin32: return LibraryBinaryPe32;
    case OwnWin64: return LibraryBinaryPe64;
    default: return LibraryBinaryOther;
    }
}

// Turns a null result into the text "(null)", so that table rows compare as plain strings. A
// missing file gives the same text as a library of this build.
std::string Describe(const std::string& path) {
    char buffer[160];
    std::memset(buffer, '#', sizeof buffer);
    const char* text = LibraryKind_Describe(path.c_str(), buffer, sizeof buffer);
    if (!text) return "(null)";
    // Compares addresses, not text: the description must be in the caller's buffer.
    EXPECT_EQ(text, buffer);
    return text;
}

}  // namespace

// What a row expects depends on the build running it. On Linux the x86-64 ELF library gives
// "(null)" and ORVANE_FILE_LIBRARY, while the 32-bit DLL gives its description, LibraryBinaryPe32
// and ORVANE_FILE_FOREIGN_LIBRARY.
TEST(LibraryKind, DescribesEachKindItCannotLoad) {
    const uint16_t Dll = 0x2000, Exe = 0x0002;
    std::vector<KindCase> cases = {
        {"x86-64 ELF library", Elf(2, 1, 3, 62), OwnLinuxX64, Library, "a 64-bit ELF library for x86-64"},
        {"x86 ELF library", Elf(1, 1, 3, 3), OwnNone, Library, "a 32-bit ELF library for x86"},
        {"ARM64 ELF library", Elf(2, 1, 3, 183), OwnNone, Library, "an ELF library for ARM64"},
        {"big-endian PowerPC", Elf(2, 2, 3, 21), OwnNone, Library, "an ELF library for PowerPC 64"},
        {"unknown machine", Elf(2, 1, 3, 4242), OwnNone, Library, "an ELF library for machine 4242"},
        {"x86-64 ELF program", Elf(2, 1, 2, 62), OwnNone, NoLibrary, "a 64-bit ELF program for x86-64, not a library"},
        {"x86-64 ELF object", Elf(2, 1, 1, 62), OwnNone, NoLibrary, "a 64-bit ELF object file for x86-64, not a linked library"},
        {"ELF cut short", std::vector<uint8_t>{0x7F, 'E', 'L', 'F', 2, 1}, OwnNone, NoLibrary,
         "a damaged ELF file (its header is cut short)"},
        {"32-bit DLL", Pe(0x014C, Dll, 0x010B), OwnWin32, Library, "a 32-bit Windows DLL (x86)"},
        {"64-bit DLL", Pe(0x8664, Dll, 0x020B), OwnWin64, Library, "a 64-bit Windows DLL (x86-64)"},
        {"ARM64 DLL", Pe(0xAA64, Dll, 0x020B), OwnNone, Library, "a 64-bit Windows DLL (ARM64)"},
        {"32-bit program", Pe(0x014C, Exe, 0x010B), OwnNone, NoLibrary, "a 32-bit Windows program (.exe) (x86), not a DLL"},
        {"DOS program", Bytes("MZ and nothing that points anywhere"), OwnNone, NoLibrary, "a DOS program, not a library"},
        {"Mach-O", std::vector<uint8_t>{0xCF, 0xFA, 0xED, 0xFE, 7, 0, 0, 1}, OwnNone, Library, "a macOS library (Mach-O)"},
        {"text", Bytes("just words\n"), OwnNone, NoLibrary, "not a library (a text file)"},
        {"binary", std::vector<uint8_t>{0x00, 0x01, 0xFF, 'w', 'o', 'r', 'd', 's'}, OwnNone, NoLibrary, "not a library"},
        {"empty", {}, OwnNone, NoLibrary, "not a library (an empty file)"},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::string path = ScratchPath("library-kind.bin");
        // Every row reuses the same path; "wb" truncates it, so no bytes of a longer earlier
        // header remain.
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        // The empty row skips the write but still leaves a file of zero length, which is a
        // different case from a missing file.
        if (!c.header.empty()) std::fwrite(c.header.data(), 1, c.header.size(), file);
        std::fclose(file);
        EXPECT_EQ(Describe(path), c.own == ThisBuild ? "(null)" : c.description);
        EXPECT_EQ(LibraryKind_Binary(path.c_str()), BinaryOf(c.own)) << "the bridge chosen for it";
        char text[160];
        int32_t fit = LibraryKind_DescribeFile(path.c_str(), text, (int32_t)sizeof text);
        EXPECT_EQ(fit, c.shape == NoLibrary  ? ORVANE_FILE_NOT_LIBRARY
                       : c.own == ThisBuild ? ORVANE_FILE_LIBRARY
                                            : ORVANE_FILE_FOREIGN_LIBRARY);
        EXPECT_STREQ(text, c.description) << "described whoever takes it";
    }
    EXPECT_EQ(LibraryKind_Own(), BinaryOf(ThisBuild));
    EXPECT_EQ(LibraryKind_Binary(ScratchPath("absent.dll").c_str()), LibraryBinaryOther);
}

TEST(LibraryKind, ThisBuildsOwnLibrariesAndMissingFilesGetNoDescription) {
    EXPECT_EQ(Describe(FixturePath("fixture_basic")), "(null)");
    EXPECT_EQ(Describe(FixturePath("fixture_noentry")), "(null)");
    EXPECT_EQ(Describe("scratch/there-is-no-such-library"), "(null)");
    char buffer[8];
    EXPECT_EQ(LibraryKind_Describe(nullptr, buffer, sizeof buffer), nullptr);
    char text[64];
    // The filler shows that the failing call itself writes the empty string.
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(LibraryKind_DescribeFile("scratch/there-is-no-such-library", text, (int32_t)sizeof text),
              ORVANE_FILE_UNREADABLE);
    EXPECT_STREQ(text, "");
    // Without room for a description the answer is ORVANE_FILE_UNREADABLE, even for a good
    // library.
    EXPECT_EQ(LibraryKind_DescribeFile(FixturePath("fixture_basic").c_str(), nullptr, 64), ORVANE_FILE_UNREADABLE);
    EXPECT_EQ(LibraryKind_DescribeFile(FixturePath("fixture_basic").c_str(), text, 0), ORVANE_FILE_UNREADABLE);
    // Shows that the fixture is really there, which the "(null)" above cannot.
    EXPECT_EQ(LibraryKind_DescribeFile(FixturePath("fixture_basic").c_str(), text, (int32_t)sizeof text),
              ORVANE_FILE_LIBRARY);
}

// With no file it names what this build loads, the words a caller puts
// after a foreign library's description.
TEST(LibraryKind, WithoutAPathItSaysWhatThisBuildLoads) {
    char text[64];
    EXPECT_EQ(LibraryKind_DescribeFile(nullptr, text, (int32_t)sizeof text), ORVANE_FILE_LIBRARY);
#if defined(_WIN64)
    EXPECT_STREQ(text, "64-bit Windows DLLs (x86-64)");
#elif defined(_WIN32)
    EXPECT_STREQ(text, "32-bit Windows DLLs (x86)");
#else
    EXPECT_STREQ(text, "64-bit ELF libraries for x86-64");
#endif
    // Four bytes hold three characters and the terminator; the cut does not change the returned
    // code.
    EXPECT_EQ(LibraryKind_DescribeFile(nullptr, text, 4), ORVANE_FILE_LIBRARY);
    EXPECT_EQ(std::strlen(text), 3u) << "cut to the buffer";
}

// A description never runs past the buffer it is given.
TEST(LibraryKind, ADescriptionIsCutToTheBuffer) {
    std::string path = ScratchPath("library-kind-small.bin");
    // No build takes an ARM64 ELF library, so there is a description to cut on every platform.
    std::vector<uint8_t> header = Elf(2, 1, 3, 183);
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(header.data(), 1, header.size(), file);
    std::fclose(file);
    char buffer[12];
    std::memset(buffer, '#', sizeof buffer);
    // The limit passed is 8, below the buffer's real 12: seven characters and a terminator fill
    // indexes 0 to 7, and index 8 must keep its filler.
    ASSERT_NE(LibraryKind_Describe(path.c_str(), buffer, 8), nullptr);
    EXPECT_STREQ(buffer, "an ELF ");
    EXPECT_EQ(buffer[8], '#');
}

#if !defined(_WIN32)
// A position-independent program is a shared object to the eye, but no library.
TEST(LibraryKind, AProgramBuiltPositionIndependentIsNoLibrary) {
    // Both files carry the shared-object type in their headers, so the type alone cannot tell them
    // apart.
    EXPECT_EQ(Describe("orvane"), "a 64-bit ELF program for x86-64, not a library");
    EXPECT_EQ(Describe("/usr/lib/x86_64-linux-gnu/libc.so.6"), "(null)") << "a library that also runs";
}

// Debian's bundled plug-ins are libraries of this build's kind.
TEST(LibraryKind, DebiansPluginsAreOfThisBuildsKind) {
    const char* paths[] = {"/usr/lib/vst/ZynAddSubFX.so", "/usr/lib/vst/Kars-vst.so"};
    for (const char* path : paths) {
        FILE* file = std::fopen(path, "rb");
        // Describe gives "(null)" for a missing file too, so without this check an absent plug-in
        // would pass.
        ASSERT_NE(file, nullptr) << path << " (Debian's dpf-plugins-vst and zynaddsubfx-vst)";
        std::fclose(file);
        EXPECT_EQ(Describe(path), "(null)") << path;
    }
}
#endif
