#pragma once
// Stand-in for the base library's well-known folders.
//
// Folders come from the environment so that tests and the example host can lay
// out their own trees:
//   KO_SDK_PREFIX    the installation folder (default: the build's install prefix)
//   KO_DATA_PATH     colon-separated folders searched by findData, before
//                    <sdk prefix>/share
//   KO_USER_DATA     the root of user-writable data (default: $XDG_DATA_HOME,
//                    else $HOME/.local/share)

#include <string>

namespace ko {
namespace path {

std::string sdkPrefix();

// <user data root>/<application>/<file>; the folders are created when missing.
std::string userWritableDataPath(const std::string& application, const std::string& file);

// The first <folder>/<application>/<file> that exists in the data folders,
// else the empty text.
std::string findData(const std::string& application, const std::string& file);

}  // namespace path
}  // namespace ko
