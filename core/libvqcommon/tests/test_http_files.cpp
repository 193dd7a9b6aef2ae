// The file service on a broker's port, over real connections: every answer
// byte for byte, kept-alive connections after PUT, the per-user folders under
// APPDATA, uploads that break off, HEAD, escaped names, the roots that are
// never removed, and requests that pages of other sites make.

#include "httptestclient.hxx"
#include "webtestfixture.hxx"

#include <vqcommon/vqhttpserver.hxx>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace VQ {
namespace test {
namespace {

// The tests send raw requests over a socket and compare the answers with the texts built here,
// then look at the folders on disk where a request may have changed them. The comparison covers
// the whole answer, so the order of the headers, the presence of a Connection line and the final
// line feed of a body are all part of what is checked. A change to any header the server writes
// has to be made here too.
const char kOk[] =
    "HTTP/1.1 200 OK\nServer: ZebKo\nContent-Length: 3\nContent-Type: text/plain\n"
    "Connection: keep-alive\n\nok\n";
// The length 22 counts the closing line feed of the body. No Connection line is expected, although
// the server closes after this answer.
const char kLengthRequired[] =
    "HTTP/1.1 411 Length Required\nServer: ZebKo\nContent-Type: text/plain\nContent-Length: 22\n\n"
    "411 - Length Required\n";

// The expected answer to a GET of a file, with the length taken from the bytes themselves, so
// binary contents work as well as text.
std::string fileAnswer(const std::string& bytes, const std::string& type) {
  return "HTTP/1.1 200 OK\nServer: ZebKo\nZebko-File-Type: regular-file\nContent-Length: " +
         std::to_string(bytes.size()) + "\nContent-Type: " + type + "\nConnection: keep-alive\n\n" +
         bytes;
}

// Unlike kOk this announces the close: a refused request may have a body that nobody reads, and
// those bytes must not be taken for the next request. Tests that expect it open a new connection
// for each request.
const char kForbidden[] =
    "HTTP/1.1 403 Forbidden\nServer: ZebKo\nConnection: close\nContent-Type: text/plain\n"
    "Content-Length: 16\n\n403 - Forbidden\n";

// The expected answer to a GET of a folder. An empty folder gives a length of 0 and no body, not a
// 404.
std::string folderAnswer(const std::string& listing) {
  return "HTTP/1.1 200 OK\nServer: ZebKo\nZebko-File-Type: directory\n"
         "Content-Type: text/plain; charset=utf-8\nContent-Length: " +
         std::to_string(listing.size()) + "\n\n" + listing;
}

// Marks a file immutable for its lifetime, where the file system can.
class Immutable {
 public:
  // Setting the flag can fail without an error being raised: the file may not open, the file
  // system may not know the flag, or the process may lack the Linux capability
  // CAP_LINUX_IMMUTABLE. Callers must ask isSet() before they rely on it.
  explicit Immutable(const std::string& path) : fd(::open(path.c_str(), O_RDONLY)) {
    int flags = 0;
    // The present flags are read first and the immutable bit is added to them, so that the file's
    // other flags survive. The chain stops at the first step that fails and leaves set false.
    set = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
          (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  }
  ~Immutable() {
    int flags = 0;
    // The flag is taken off only if this object put it on. Were it left, the file and the folders
    // above it could not be removed after the test.
    if (set && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0) ::close(fd);
  }
  // A copy would close the same descriptor a second time and clear the flag while the first object
  // still counts on it.
  Immutable(const Immutable&) = delete;
  Immutable& operator=(const Immutable&) = delete;
  bool isSet() const { return set; }

 private:
  int fd;
  bool set = false;
};

using FileService = WebFixture;

// The extension is in capitals and the expected type is still image/jpeg, so the look-up has to
// ignore case.
TEST_F(FileService, GetSendsTheFileWithItsLengthAndType) {
  const std::string bytes = patternBytes(2500);
  writeFile(tmpFolder() + "/a.JPG", bytes);
  EXPECT_EQ(fetch(port(), "/tmp/a.JPG"), fileAnswer(bytes, "image/jpeg"));
}

TEST_F(FileService, MimeTypesFollowTheTableAndDefaultToOctetStream) {
  const struct {
    const char* file;
    const char* type;
  } cases[] = {
      {"a.jpg", "image/jpeg"},
      {"a.png", "image/png"},
      {"a.gif", "image/gif"},
      {"a.mp3", "audio/mp3"},
      {"a.wav", "audio/x-wav"},
      {"a.xar", "text/plain"},
      {"a.xml", "text/plain"},
      {"a.TXT", "text/plain"},
      {"a.qpf", "application/octet-stream"},
      {"a.bin", "application/octet-stream"},
      {"noextension", "application/octet-stream"},
  };
  // Pins the size of the table: adding or removing a type fails here, as a reminder to look at the
  // cases above as well.
  EXPECT_EQ(mimeTypes.size(), 9u);
  for (const auto& c : cases) {
    writeFile(tmpFolder() + "/" + c.file, "x");
    EXPECT_EQ(fetch(port(), std::string("/tmp/") + c.file), fileAnswer("x", c.type)) << c.file;
  }
}

// All four requests use one client, so each answer after the first also shows that the 404 before
// it left the connection open.
TEST_F(FileService, MissingFilesAnswer404AndTheConnectionGoesOn) {
  HttpTestClient client(port());
  for (const char* path : {"/tmp/missing.txt", "/favicon.ico", "/doc/page.HTML", "/img/logo.png"}) {
    client.send(httpRequest("GET", path, port()));
    EXPECT_EQ(client.readAnswer(), kNotFoundAnswer) << path;
  }
}

TEST_F(FileService, SdkFilesAreServedByExtension) {
  writeFile(webFolders().sdk + "/img/logo.png", "png bytes");
  EXPECT_EQ(fetch(port(), "/img/logo.png"), fileAnswer("png bytes", "image/png"));
}

TEST_F(FileService, FoldersAreListedWithSlashesAfterSubFolders) {
  const std::string folder = userFolder("behaviors") + "/listed";
  fs::create_directories(folder + "/sub");
  writeFile(folder + "/file.xar", "x");
  const std::string answer = fetch(port(), "/behaviors/listed");
  // The order in which a folder's entries are read is not specified, so both orders are accepted.
  const bool either =
      answer == folderAnswer("sub/\nfile.xar\n") || answer == folderAnswer("file.xar\nsub/\n");
  EXPECT_TRUE(either) << answer;
  fs::create_directories(folder + "/empty");
  EXPECT_EQ(fetch(port(), "/behaviors/listed/empty"), folderAnswer(""));
}

// A leading User segment is dropped, while any other name, such as Other, stays as a sub folder.
// The first two cases therefore name the same file.
TEST_F(FileService, PerUserFoldersLiveUnderAppData) {
  const struct {
    const char* path;
    const char* file;  // under APPDATA/Vorquent/zebko
  } cases[] = {
      {"/behaviors/User/a.xar", "behaviors/a.xar"},
      {"/behaviors/a.xar", "behaviors/a.xar"},
      {"/behaviors/Other/a.xar", "behaviors/Other/a.xar"},
      {"/boxlibraries/lib/box.xar", "boxlibraries/lib/box.xar"},
  };
  for (const auto& c : cases) {
    HttpTestClient client(port());
    // The request's path serves as the body, so the contents on disk tell which request wrote the
    // file, even where two cases share one.
    client.send(putRequest(c.path, port(), c.path));
    EXPECT_EQ(client.readAnswer(), kOk) << c.path;
    EXPECT_EQ(readFile(webFolders().appData + "/Vorquent/zebko/" + c.file), c.path);
    client.send(httpRequest("GET", c.path, port()));
    EXPECT_EQ(client.readAnswer(), fileAnswer(c.path, "text/plain")) << c.path;
  }
}

TEST_F(FileService, PutConsumesExactlyTheBodyOnAKeptAliveConnection) {
  HttpTestClient client(port());
  // Large enough that the body is unlikely to arrive in a single read, so the server has to count
  // across several reads and stop at byte 200000.
  const std::string body = patternBytes(200000);
  // The next request follows in the same write: it must not be taken for body.
  client.send(putRequest("/tmp/big.bin", port(), body) +
              httpRequest("GET", "/tmp/big.bin", port()));
  EXPECT_EQ(client.readAnswer(), kOk);
  EXPECT_EQ(client.readAnswer(), fileAnswer(body, "application/octet-stream"));
  EXPECT_EQ(readFile(tmpFolder() + "/big.bin"), body);
}

// Decoding twice would show in per%25cent.txt: once gives per%cent.txt, and a second pass would
// read %ce as an escape and name another file. The plus sign stays a plus, since it stands for a
// space in form data but not in a path.
TEST_F(FileService, EveryMethodDecodesNamesOnceAndTheSameWay) {
  const struct {
    const char* sent;  // the name as a client escapes it
    const char* file;  // the name on disk
  } cases[] = {
      {"a%2Etxt", "a.txt"},
      {"b%2etxt", "b.txt"},
      {"c%20d.txt", "c d.txt"},
      {"%C3%A9.txt", "\xC3\xA9.txt"},
      {"per%25cent.txt", "per%cent.txt"},
      {"plus+sign.txt", "plus+sign.txt"},
  };
  // One connection carries the PUTs, GETs, listings and DELETEs of all the cases, so the files
  // must still be there for the listing before the last loop removes them.
  HttpTestClient client(port());
  for (const auto& c : cases) {
    const std::string path = std::string("/tmp/names/") + c.sent;
    const std::string file = tmpFolder() + "/names/" + c.file;
    client.send(putRequest(path, port(), c.file));
    EXPECT_EQ(client.readAnswer(), kOk) << c.sent;
    EXPECT_EQ(readFile(file), c.file) << c.sent;
    client.send(httpRequest("GET", path, port()));
    EXPECT_EQ(client.readAnswer(), fileAnswer(c.file, "text/plain")) << c.sent;
  }
  // The listing names the files as they are on disk.
  client.send(httpRequest("GET", "/tmp/names", port()));
  const std::string listing = answerBody(client.readAnswer());
  for (const auto& c : cases) {
    EXPECT_NE(listing.find(std::string(c.file) + "\n"), std::string::npos) << listing;
  }
  // A folder's name is decoded like a file's, for the listing as well.
  writeFile(tmpFolder() + "/sub dir/x.txt", "x");
  client.send(httpRequest("GET", "/tmp/sub%20dir", port()));
  EXPECT_EQ(client.readAnswer(), folderAnswer("x.txt\n"));
  for (const auto& c : cases) {
    client.send(httpRequest("DELETE", std::string("/tmp/names/") + c.sent, port()));
    EXPECT_EQ(client.readAnswer(), kOk) << c.sent;
    EXPECT_FALSE(fs::exists(tmpFolder() + "/names/" + c.file)) << c.sent;
  }
  // An escape that is no escape names no file.
  for (const char* bad : {"/tmp/bad%zz.txt", "/tmp/bad%2.txt", "/tmp/bad%"}) {
    // In turn: two characters that are not hexadecimal, only one digit before the dot, and a
    // percent sign at the very end, where a decoder must not read past the string.
    client.send(httpRequest("GET", bad, port()));
    EXPECT_EQ(client.readAnswer(), kNotFoundAnswer) << bad;
  }
}

TEST_F(FileService, PutOfNothingMakesAnEmptyFile) {
  HttpTestClient client(port());
  client.send(putRequest("/tmp/empty.txt", port(), ""));
  EXPECT_EQ(client.readAnswer(), kOk);
  EXPECT_EQ(readFile(tmpFolder() + "/empty.txt"), "");
}

// Without a length the server cannot tell where the body ends and the next request starts, so it
// has to close after the 411. A chunked body gets the same answer, as it carries no Content-Length
// either.
TEST_F(FileService, PutWithoutLengthButWithBodyAnswers411AndWritesNothing) {
  const std::string chunked[] = {
      httpRequest("PUT", "/tmp/c1.txt", port(), "", "some body"),
      httpRequest("PUT", "/tmp/c2.txt", port(), "Transfer-Encoding: chunked\r\n",
                  "4\r\nbody\r\n0\r\n\r\n"),
  };
  for (const std::string& request : chunked) {
    HttpTestClient client(port());
    client.send(request);
    EXPECT_EQ(client.readAnswer(), kLengthRequired) << request;
    EXPECT_TRUE(client.closedByPeer()) << request;
  }
  EXPECT_FALSE(fs::exists(tmpFolder() + "/c1.txt"));
  EXPECT_FALSE(fs::exists(tmpFolder() + "/c2.txt"));
}

// Only three bytes follow the announced length, so the 413 has to come from the header alone; a
// server that waited for the body would not answer here.
TEST_F(FileService, PutOverTheCapIsRefusedBeforeAnyByteIsWritten) {
  HttpTestClient client(port());
  client.send(httpRequest("PUT", "/tmp/huge.bin", port(),
                          "Content-Length: " + std::to_string(kMaxPutLength + 1) + "\r\n", "abc"));
  const std::string answer = client.readAnswer();
  // 31 is the length of the status line with its line feed; the headers and the body are left
  // open.
  EXPECT_EQ(answer.compare(0, 31, "HTTP/1.1 413 Payload Too Large\n"), 0) << answer;
  EXPECT_TRUE(client.closedByPeer());
  EXPECT_FALSE(fs::exists(tmpFolder() + "/huge.bin"));
}

TEST_F(FileService, AnUploadThatBreaksOffKeepsTheOldFileAndLeavesNoTrace) {
  const std::string target = userFolder("behaviors") + "/kept.xar";
  writeFile(target, "old contents");
  HttpTestClient client(port());
  // 5000 of the 100000 announced bytes are sent, so the upload has begun but cannot be complete.
  client.send(httpRequest("PUT", "/behaviors/kept.xar", port(), "Content-Length: 100000\r\n",
                          patternBytes(5000)));
  client.shutdownSending();  // the peer is gone with 95000 bytes still announced
  // Waiting for the close comes before the look at the disk, because until then the server may
  // still be busy with the upload.
  EXPECT_TRUE(client.closedByPeer());
  EXPECT_EQ(readFile(target), "old contents");
  // A file name that contains .zebko-put would be the unfinished upload left behind next to its
  // target.
  for (const auto& entry : fs::directory_iterator(userFolder("behaviors"))) {
    EXPECT_EQ(entry.path().filename().string().find(".zebko-put"), std::string::npos)
        << entry.path();
  }
}

TEST_F(FileService, AnUploadThatStallsEndsAtTheReceiveTimeOut) {
  // A second server with a receive time-out of its own, so that the test need not wait for the one
  // of the fixture's server. Both serve the same folders, so tmpFolder() holds for it too.
  WebTestServer impatient(1);
  const std::string target = tmpFolder() + "/stalled.txt";
  writeFile(target, "old");
  HttpTestClient client(impatient.port());
  // Three of ten bytes arrive and the connection stays open. No end of stream tells the server
  // that the peer has stopped, so only its time-out can end the wait.
  client.send(
      httpRequest("PUT", "/tmp/stalled.txt", impatient.port(), "Content-Length: 10\r\n", "new"));
  EXPECT_TRUE(client.closedByPeer(5000));
  EXPECT_EQ(readFile(target), "old");
}

TEST_F(FileService, ASlowPeerIsWaitedForByteByByte) {
  HttpTestClient client(port());
  client.send(httpRequest("PUT", "/tmp/slow.txt", port(), "Content-Length: 5\r\n"));
  for (char c : std::string("slow!")) {
    // The pause makes it likely that each byte arrives on its own. A server that took one short
    // read for the whole body would store "s" instead of "slow!".
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    client.send(std::string(1, c));
  }
  EXPECT_EQ(client.readAnswer(), kOk);
  EXPECT_EQ(readFile(tmpFolder() + "/slow.txt"), "slow!");
}

TEST_F(FileService, APeerThatLiesOrLeavesHalfWayHarmsNoLaterRequest) {
  {
    // The inner scope closes the connection in the middle of a header name; the checks after the
    // blocks then run on a server that has lived through it.
    HttpTestClient leaving(port());
    leaving.send("GET /tmp/a.txt HTTP/1.1\r\nHo");
  }
  {
    // Bytes beyond the announced five are the start of the next request, not
    // part of the file.
    HttpTestClient liar(port());
    liar.send(httpRequest("PUT", "/tmp/lied.txt", port(), "Content-Length: 5\r\n", "12345extra"));
    EXPECT_EQ(liar.readAnswer(), kOk);
  }
  EXPECT_EQ(readFile(tmpFolder() + "/lied.txt"), "12345");
  EXPECT_EQ(fetch(port(), "/tmp/lied.txt"), fileAnswer("12345", "text/plain"));
}

// The target has a file's name but is a folder, so the write must fail. The body still has to be
// read: otherwise the GET sent along with it would be parsed from "body" onwards.
TEST_F(FileService, PutOntoAFolderConsumesTheBodyAndAnswersAnError) {
  fs::create_directories(tmpFolder() + "/folder.txt");
  HttpTestClient client(port());
  client.send(putRequest("/tmp/folder.txt", port(), "body") +
              httpRequest("GET", "/tmp/folder.txt", port()));
  const std::string answer = client.readAnswer();
  EXPECT_EQ(answer.compare(0, 35, "HTTP/1.1 500 Internal Server Error\n"), 0) << answer;
  EXPECT_EQ(client.readAnswer(), folderAnswer(""));  // the connection went on after the body
}

TEST_F(FileService, DeleteRemovesFilesAndFoldersAndAnswersOk) {
  writeFile(userFolder("boxlibraries") + "/lib/box.xar", "x");
  writeFile(tmpFolder() + "/gone.txt", "x");
  HttpTestClient client(port());
  // The second path never existed and still gets ok, so repeating a DELETE does no harm. The third
  // is a folder that is not empty, and it goes with its contents.
  for (const char* path : {"/tmp/gone.txt", "/tmp/never-there.txt", "/boxlibraries/lib"}) {
    client.send(httpRequest("DELETE", path, port()));
    EXPECT_EQ(client.readAnswer(), kOk) << path;
  }
  EXPECT_FALSE(fs::exists(tmpFolder() + "/gone.txt"));
  EXPECT_FALSE(fs::exists(userFolder("boxlibraries") + "/lib"));
  // The root of the libraries must still be there and be listed as empty; had it been removed with
  // its last entry, this would be a 404.
  client.send(httpRequest("GET", "/boxlibraries", port()));
  EXPECT_EQ(client.readAnswer(), folderAnswer(""));
}

TEST_F(FileService, ServedRootsAreNeverRemovedOrReplaced) {
  writeFile(userFolder("behaviors") + "/keep.xar", "b");
  writeFile(userFolder("boxlibraries") + "/keep.xar", "l");
  writeFile(tmpFolder() + "/keep.txt", "t");
  writeFile(webFolders().userData + "/zebko/app/keep.txt", "s");
  // /behaviors/User is the same folder as /behaviors, and a trailing slash must not turn a root
  // into something else. /share/app shows that the whole folder of an application counts as a root
  // as well.
  const char* roots[] = {"/behaviors", "/behaviors/User", "/boxlibraries", "/tmp",
                         "/share/app", "/share",          "/tmp/",         "/behaviors/User/"};
  for (const char* root : roots) {
    for (const char* method : {"DELETE", "PUT"}) {
      HttpTestClient client(port());
      // DELETE carries the one-byte body too, so both methods send the same request. The refusal
      // closes the connection, hence a new client for each.
      client.send(httpRequest(method, root, port(), "Content-Length: 1\r\n", "x"));
      EXPECT_EQ(client.readAnswer(), kForbidden) << method << " " << root;
      EXPECT_TRUE(client.closedByPeer()) << method << " " << root;
    }
  }
  EXPECT_EQ(readFile(userFolder("behaviors") + "/keep.xar"), "b");
  EXPECT_EQ(readFile(userFolder("boxlibraries") + "/keep.xar"), "l");
  EXPECT_EQ(readFile(tmpFolder() + "/keep.txt"), "t");
  EXPECT_EQ(readFile(webFolders().userData + "/zebko/app/keep.txt"), "s");
}

// With the umask of 022 a folder made with mode 0777 would end up as 0755, open to other users for
// reading. The expected 0700 has to hold for every folder listed, the parents made on the way
// included, not just the innermost.
TEST_F(FileService, FoldersThatAPutMakesAreTheUsersAlone) {
  ::umask(022);
  HttpTestClient client(port());
  client.send(putRequest("/behaviors/new/deeper/a.xar", port(), "x"));
  EXPECT_EQ(client.readAnswer(), kOk);
  client.send(putRequest("/share/newapp/sub/a.txt", port(), "x"));
  EXPECT_EQ(client.readAnswer(), kOk);
  const std::string made[] = {
      webFolders().appData + "/Vorquent",
      userFolder("behaviors"),
      userFolder("behaviors") + "/new",
      userFolder("behaviors") + "/new/deeper",
      webFolders().userData + "/zebko",
      webFolders().userData + "/zebko/newapp",
      webFolders().userData + "/zebko/newapp/sub",
  };
  for (const std::string& folder : made) {
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0) << folder;
    // The mask drops the bits for the file type, and leaves the permissions to compare.
    EXPECT_EQ(info.st_mode & 0777u, 0700u) << folder;
  }
}

// Looking up a path must not make its folders as a PUT does. Even /behaviors itself answers 404
// here, because nothing has made it yet.
TEST_F(FileService, AGetOrHeadCreatesNothing) {
  const std::string appFolders = webFolders().userData + "/zebko";
  HttpTestClient client(port());
  for (const char* method : {"GET", "HEAD"}) {
    for (const char* path :
         {"/behaviors", "/behaviors/User/a.xar", "/behaviors/deep/er/a.xar",
          "/boxlibraries/lib/box.xar", "/share/hostileapp/deep/er/x.txt", "/share/hostileapp"}) {
      // The header marks the request as one from the broker's own pages, so that the 404 comes
      // from the look-up of the file and not from the refusal of other sites.
      client.send(httpRequest(method, path, port(), "Sec-Fetch-Site: same-origin\r\n"));
      // A HEAD has no body, so the expected one is added to its head; one constant then serves
      // both methods, and the announced length has to be the same for both.
      EXPECT_EQ(std::string(method) == "GET" ? client.readAnswer()
                                             : client.readHead() + "404 - Not Found\n",
                kNotFoundAnswer)
          << method << " " << path;
    }
  }
  // Deleting below a folder that does not exist answers ok and must not create the way there
  // either.
  HttpTestClient deleting(port());
  deleting.send(httpRequest("DELETE", "/share/hostileapp/deep/x.txt", port()));
  EXPECT_EQ(deleting.readAnswer(), kOk);
  EXPECT_FALSE(fs::exists(webFolders().appData + "/Vorquent"));
  EXPECT_FALSE(fs::exists(appFolders)) << "made under " << appFolders;
}

TEST_F(FileService, ShareReachesTheSystemsOwnApplicationsOnly) {
  const std::string dataRoot = webFolders().userData;
  // Two folders of the same name, one directly in the user's data folder and one under zebko.
  // /share/victimapp has to mean the second, and the first must come through the DELETE unchanged.
  writeFile(dataRoot + "/victimapp/settings.txt", "other software");
  writeFile(dataRoot + "/zebko/victimapp/settings.txt", "ours");
  HttpTestClient client(port());
  client.send(putRequest("/share/systemd/user/evil.service", port(), "unit"));
  EXPECT_EQ(client.readAnswer(), kOk);
  EXPECT_EQ(readFile(dataRoot + "/zebko/systemd/user/evil.service"), "unit");
  EXPECT_FALSE(fs::exists(dataRoot + "/systemd"));
  client.send(httpRequest("DELETE", "/share/victimapp/settings.txt", port()));
  EXPECT_EQ(client.readAnswer(), kOk);
  EXPECT_FALSE(fs::exists(dataRoot + "/zebko/victimapp/settings.txt"));
  EXPECT_EQ(readFile(dataRoot + "/victimapp/settings.txt"), "other software");
  // A file directly under /share belongs to no application, and /share/victimapp is an
  // application's folder itself: both are refused, so a PUT needs at least one more segment.
  for (const char* path : {"/share/rootfile.txt", "/share/victimapp"}) {
    HttpTestClient refused(port());
    refused.send(putRequest(path, port(), "x"));
    EXPECT_EQ(refused.readAnswer(), kForbidden) << path;
  }
  EXPECT_FALSE(fs::exists(dataRoot + "/rootfile.txt"));
  EXPECT_FALSE(fs::exists(dataRoot + "/zebko/rootfile.txt"));
}

TEST_F(FileService, HeadAnswersTheHeadOfAGetWithoutItsBody) {
  const std::string bytes = patternBytes(2500);
  writeFile(tmpFolder() + "/head.bin", bytes);
  writeFile(tmpFolder() + "/listed/a.txt", "a");
  const auto headOf = [](const std::string& answer) {
    // The first empty line ends the head, and it is kept by the + 2. Empty lines in the body play
    // no part, as the search stops at the first.
    return answer.substr(0, answer.find("\n\n") + 2);
  };
  HttpTestClient client(port());
  // Each HEAD is followed at once by a GET: a body after the head would be
  // read as the start of the GET's answer.
  const struct {
    const char* path;
    std::string get;
  } cases[] = {
      {"/tmp/head.bin", fileAnswer(bytes, "application/octet-stream")},
      {"/tmp/listed", folderAnswer("a.txt\n")},
      {"/tmp/missing.txt", kNotFoundAnswer},
  };
  for (const auto& c : cases) {
    client.send(httpRequest("HEAD", c.path, port()) + httpRequest("GET", c.path, port()));
    EXPECT_EQ(client.readHead(), headOf(c.get)) << c.path;
    EXPECT_EQ(client.readAnswer(), c.get) << c.path;
  }
  // Pages are built, and methods called, for a GET alone.
  for (const char* path : {"/", "/?eval=Mod.ping()", "/index.xml"}) {
    client.send(httpRequest("HEAD", path, port()));
    // The head announces the 25 bytes of the 405 text although no body follows. The connection
    // stays usable, as the GET after the loop shows.
    EXPECT_EQ(client.readHead(),
              "HTTP/1.1 405 Method Not Allowed\nServer: ZebKo\nAllow: GET\n"
              "Content-Type: text/plain\nContent-Length: 25\n\n")
        << path;
  }
  client.send(httpRequest("GET", "/tmp/listed/a.txt", port()));
  EXPECT_EQ(client.readAnswer(), fileAnswer("a", "text/plain"));
}

TEST_F(FileService, FileRequestsOfOtherSitesAreRefused) {
  const std::string own = "127.0.0.1:" + std::to_string(port());
  const std::string portText = std::to_string(port());
  // Each of these headers alone must be enough for a refusal, with a Host that is right. "null" is
  // what browsers send for an origin they do not disclose.
  const std::string foreignHeaders[] = {
      "Sec-Fetch-Site: cross-site\r\n",        "Sec-Fetch-Site: same-site\r\n",
      "Origin: http://evil.example\r\n",       "Origin: null\r\n",
      "Referer: http://evil.example/page\r\n",
  };
  // A foreign name with the right port, the right address with a wrong port, and no Host line at
  // all: name and port both have to match.
  const std::string foreignHosts[] = {"evil.example:" + portText, "127.0.0.1:1", ""};
  std::vector<std::string> foreign;
  for (const char* method : {"GET", "HEAD", "PUT", "DELETE"}) {
    const std::string path = std::string("/tmp/gate-") + method + ".txt";
    for (const std::string& headers : foreignHeaders) {
      // Four methods with five headers and three hosts each give 32 requests. A PUT that got
      // through would store "new", a DELETE would remove the file, and both would show in the
      // comparison with "old" at the end.
      foreign.push_back(
          httpRequest(method, path, port(), headers + "Content-Length: 3\r\n", "new"));
    }
    for (const std::string& host : foreignHosts) {
      foreign.push_back(std::string(method) + " " + path + " HTTP/1.1\r\n" +
                        (host.empty() ? "" : "Host: " + host + "\r\n") +
                        "Content-Length: 3\r\n\r\nnew");
    }
  }
  for (const char* method : {"GET", "HEAD", "PUT", "DELETE"}) {
    writeFile(tmpFolder() + "/gate-" + method + ".txt", "old");
  }
  for (const std::string& request : foreign) {
    HttpTestClient client(port());
    client.send(request);
    // The body "403 - Forbidden\n" has 16 bytes and the array ends in a zero byte, so taking 17
    // off sizeof leaves just the head, up to and including its empty line. A longer text in
    // kForbidden needs another number here.
    const std::string expected = request.compare(0, 4, "HEAD") == 0
                                     ? std::string(kForbidden, sizeof kForbidden - 17)
                                     : kForbidden;
    EXPECT_EQ(request.compare(0, 4, "HEAD") == 0 ? client.readHead() : client.readAnswer(),
              expected)
        << request;
    EXPECT_TRUE(client.closedByPeer()) << request;
  }
  for (const char* method : {"GET", "HEAD", "PUT", "DELETE"}) {
    EXPECT_EQ(readFile(tmpFolder() + "/gate-" + method + ".txt"), "old") << method;
  }
  // What a person types, or what the broker's own pages ask for, passes.
  const std::string allowed[] = {"", "Sec-Fetch-Site: none\r\n",
                                 "Sec-Fetch-Site: same-origin\r\nOrigin: http://" + own + "\r\n",
                                 "Referer: http://" + own + "/\r\n"};
  for (const std::string& headers : allowed) {
    HttpTestClient client(port());
    // The GET travels with the PUT and gets the same headers, so a wrong refusal of the PUT would
    // also cost the second answer.
    client.send(
        httpRequest("PUT", "/tmp/gate-PUT.txt", port(), headers + "Content-Length: 3\r\n", "new") +
        httpRequest("GET", "/tmp/gate-PUT.txt", port(), headers));
    EXPECT_EQ(client.readAnswer(), kOk) << headers;
    EXPECT_EQ(client.readAnswer(), fileAnswer("new", "text/plain")) << headers;
  }
  // localhost is accepted as a name for the broker besides 127.0.0.1. The loop above wrote to
  // gate-PUT.txt alone, so this file still holds "old".
  HttpTestClient typed(port());
  typed.send("GET /tmp/gate-GET.txt HTTP/1.1\r\nHost: localhost:" + portText + "\r\n\r\n");
  EXPECT_EQ(typed.readAnswer(), fileAnswer("old", "text/plain"));
}

TEST_F(FileService, DeleteThatFailsAnswersAnErrorNotOk) {
  // An immutable file cannot be removed, not even by a server running as root.
  writeFile(tmpFolder() + "/stuck/file.txt", "x");
  // The flag comes off when the test body ends, which is before the fixture's TearDown runs.
  const Immutable stuck(tmpFolder() + "/stuck/file.txt");
  if (!stuck.isSet()) GTEST_SKIP() << "this file system cannot mark a file immutable";
  HttpTestClient client(port());
  // The request names the folder, not the file: the removal has to fail at an entry inside it, and
  // that failure must reach the answer.
  client.send(httpRequest("DELETE", "/tmp/stuck", port()));
  const std::string answer = client.readAnswer();
  EXPECT_EQ(answer.compare(0, 35, "HTTP/1.1 500 Internal Server Error\n"), 0) << answer;
}

TEST_F(FileService, PathsThatClimbOutAreAnsweredNotDropped) {
  // The dots are sent plain and escaped, in both cases of the hexadecimal digits, and also with
  // the slash escaped, so a check made before decoding would miss some. The last path holds a zero
  // byte, which would cut a C string short at /tmp/a.
  for (const char* path : {"/../etc/passwd", "/tmp/../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd",
                           "/tmp/%2E%2E/x.txt", "/x/..%2f..%2fetc", "/tmp/a%00b.txt"}) {
    HttpTestClient reader(port());
    reader.send(httpRequest("GET", path, port()));
    EXPECT_EQ(reader.readAnswer(), kNotFoundAnswer) << path;
    for (const char* method : {"PUT", "DELETE"}) {
      HttpTestClient writer(port());
      writer.send(httpRequest(method, path, port(), "Content-Length: 5\r\n", "hello"));
      // A read is told that there is no such file, while a write is refused and its connection
      // closed, with the five bytes of the body possibly unread.
      EXPECT_EQ(writer.readAnswer(), kForbidden) << method << " " << path;
      EXPECT_TRUE(writer.closedByPeer()) << method << " " << path;
    }
  }
}

TEST_F(FileService, PutAndDeleteOfNoFileCloseTheConnectionWithoutAnswer) {
  for (const char* request : {"PUT", "DELETE"}) {
    // These paths stand for pages and method calls, not for files.
    for (const char* path : {"/", "/index.xml", "/Module.xml", "/?eval=A.b()"}) {
      HttpTestClient client(port());
      // A length of 0 is given so that the PUT cannot end in the 411 for a missing length.
      client.send(httpRequest(request, path, port(), "Content-Length: 0\r\n"));
      EXPECT_TRUE(client.closedByPeer()) << request << " " << path;
    }
  }
}

}  // namespace
}  // namespace test
}  // namespace VQ
