// What the song pipeline asks of the file system to say what became of an
// output: whether a path is there, what it is, how large, and why the system
// refuses a write into a folder now.
#pragma once

#include <cstdint>
#include <string>

bool SongFiles_Exists(const std::string& path);
bool SongFiles_IsFolder(const std::string& path);
// -1 when it cannot be read.
int64_t SongFiles_Size(const std::string& path);
void SongFiles_Remove(const std::string& path);
// The folder a path is in: "." for a bare name, "/" for one in the root.
std::string SongFiles_FolderOf(const std::string& path);
// A folder for files that live only as long as one render.
std::string SongFiles_TempFolder();

// Why the system refuses to write into a folder now: a file is created
// there, a few hundred KiB written and removed again. Empty when all of it
// could be written; otherwise the system's own words ("No space left on
// device"), as a recording that fails reports them.
std::string SongFiles_WriteProbe(const std::string& folder);
// The system's words for why a file cannot be created or opened for
// writing; the file is removed again when it was not there.
std::string SongFiles_OpenForWriteProbe(const std::string& path);
