#pragma once
// Stand-in for the base library's well-known folders.
//
// Folders come from the environment so that tests and the example host can lay
// out their own trees:
//   KO_SDK_PREFIX    the installation folder (default: the prefix the loaded
//                    library or program lies in, one library folder below it)
//   KO_DATA_PATH     colon-separated folders searched by findData, before
//                    <sdk prefix>/share
//   KO_USER_DATA     the root of user-writable data (default: $XDG_DATA_HOME,
//                    else $HOME/.local/share)
//
// After KO_DATA_PATH, findData searches, for what runs from the build tree, the
// source tree's data (core/libvqcommon/share), then the data installed beside
// the library or program that holds this code (<prefix>/share), and last
// <sdk prefix>/share.

#include <string>

namespace ko {
namespace path {

std::string sdkPrefix();

// <user data root>/zebko/<application>/<file>: the applications of this system
// have a folder of their own there, so no application name reaches the data
// of other programs. Nothing is created.
std::string userWritableDataPath(const std::string& application, const std::string& file);

// The first <folder>/<application>/<file> that exists in the data folders,
// else the empty text.
std::string findData(const std::string& application, const std::string& file);

}  // namespace path
}  // namespace ko
