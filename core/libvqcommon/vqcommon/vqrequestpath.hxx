#pragma once
// How the broker's file service maps a request path onto the local disk: the
// named roots (per-user behaviours and box libraries, the library's private
// temporary folder, application data, data and SDK folders), and the checks
// that keep every request inside the root it names. The GET, PUT and DELETE
// callbacks and the static documentation search of the pages use them.

#include <string>
#include <vector>

namespace VQ {

// What a request path names on disk.
struct VQRequestTarget {
  enum Kind {
    kNotFile,  // no file request: GET hands it to the pages
    kRefused,  // a file request that would leave its root, or whose root is missing
    kFile,
  };
  Kind kind = kNotFile;
  std::string root;       // the folder the request may not leave
  std::string file;       // the local path
  bool writable = false;  // PUT and DELETE are allowed under this root
};

// The folder APPDATA/Vorquent/zebko/<name>, or, when APPDATA is unset or
// empty, the base library's user data folder of "zebko" and <name>. Nothing
// is created: only a PUT makes folders.
std::string userDataFolder(const std::string& name);

// Makes `folder` and its missing parents, each readable by the user alone.
// True when the folder exists afterwards.
bool makePrivateFolders(const std::string& folder);

// One element of a request path with its percent escapes decoded; false when
// an escape is not "%" and two hexadecimal digits.
bool decodePathElement(const std::string& element, std::string& decoded);

// The request path less its leading "/", split at "/" and "\".
std::vector<std::string> requestElements(const std::string& relativePath);

// False for an element that could name something outside its folder once a
// peer, the file system or a later decoding reads it: empty, ".", "..", a
// backslash or NUL, or an escape that decodes to one of those or to "/".
bool isSafeElement(const std::string& element);

// True when `file`, with every symbolic link of its existing part followed,
// lies inside `root` (with its links followed as well).
bool isInsideRoot(const std::string& root, const std::string& file);

// The elements joined by "/" (an empty range gives the empty text).
std::string joinPath(std::vector<std::string>::const_iterator first,
                     std::vector<std::string>::const_iterator last);

// The target of a relative path (the request path less its leading "/", as
// it came). Its elements are decoded once, then checked; GET, HEAD, PUT,
// DELETE and the listing all name a file this way. A path with an element
// that would climb out of its folder is refused even where it names no file.
VQRequestTarget resolveRequestTarget(const std::string& relativePath);

// True when the target is, or holds, a folder that the service serves as a
// root (its own root, the per-user folders, the temporary folder or the data
// root of the applications): such a folder is never replaced or removed.
bool namesServedRoot(const VQRequestTarget& target);

// The local path of a relative path, or the empty text when the request is
// not for a file or is refused.
std::string resolveRequestPath(const std::string& relativePath);

// A copy of `text` with every `from` replaced by `to`, left to right.
std::string replaceAll(const std::string& text, const std::string& from, const std::string& to);

// Each character through tolower.
std::string toLower(const std::string& text);

}  // namespace VQ
