#pragma once

#include "ImageFile.h"

#include <string>
#include <string_view>

namespace quillmere::standin {

// The volume inside an image: its name and its tree of directories, files
// and symbolic links, as one stream of plaintext (which only ever travels
// through BodyWriter and BodyReader).
//
//   "QMVOL001", u32 name length, name
//   entries, each: u8 kind (1 directory, 2 file, 3 symbolic link),
//     u32 path length, path relative to the volume ("a/b", never "." or
//     ".."), u32 permission bits, i64 modification seconds, u32 nanoseconds,
//     then for a file u64 size and its bytes, for a link u32 length and its
//     target
//   u8 0 at the end
// Parents come before their children.
namespace VolumeArchive {

// Writes the tree under the directory `rootFd` (never following a symbolic
// link) into `out`, then finishes it.
void pack(int rootFd, std::string_view volumeName, BodyWriter& out);

// Writes an archive of an empty volume, then finishes it.
void packEmpty(std::string_view volumeName, BodyWriter& out);

// Reads the name that starts every archive.
std::string readVolumeName(BodyReader& in);

// Recreates the entries under the empty directory `rootFd`: files with
// O_EXCL and O_NOFOLLOW, every path component checked, permission bits and
// modification times restored (directories' last). Fails with ToolFailure.
void unpack(BodyReader& in, int rootFd);

// Removes `name` inside `parentFd` and everything under it, never
// following a symbolic link. Gives false if something stayed.
bool removeTree(int parentFd, const std::string& name);

} // namespace VolumeArchive
} // namespace quillmere::standin
