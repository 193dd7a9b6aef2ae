// The file service on a broker's port, over real connections: every answer
// byte for byte, kept-alive connections after PUT, the per-user folders under
// APPDATA, and uploads that break off.

#include "httptestclient.hxx"
#include "webtestfixture.hxx"

#include <vqcommon/vqhttpserver.hxx>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace VQ {
namespace test {
namespace {

// The length of 3 counts the newline after ok.
const char kOk[] =
    "HTTP/1.1 200 OK\nServer: ZebKo\nContent-Length: 3\nContent-Type: text/plain\n"
    "Connection: keep-alive\n\nok\n";
// The length of 22 is 21 characters of text and the newline. There is no keep-alive line, as the
// server closes the connection after this answer.
const char kLengthRequired[] =
    "HTTP/1.1 411 Length Required\nServer: ZebKo\nContent-Type: text/plain\nContent-Length: 22\n\n"
    "411 - Length Required\n";

// The answers are compared as whole strings, so the order of the header lines matters as much as
// their contents. The length is taken from the bytes, which may hold zeros.
std::string fileAnswer(const std::string& bytes, const std::string& type) {
  return "HTTP/1.1 200 OK\nServer: ZebKo\nZebko-File-Type: regular-file\nContent-Length: " +
         std::to_string(bytes.size()) + "\nContent-Type: " + type + "\nConnection: keep-alive\n\n" +
         bytes;
}

// Differs from a file's answer in more than the type: Content-Type comes before Content-Length and
// there is no Connection line, although the connection stays open.
std::string folderAnswer(const std::string& listing) {
  return "HTTP/1.1 200 OK\nServer: ZebKo\nZebko-File-Type: directory\nContent-Type: text/plain\n"
         "Content-Length: " +
         std::to_string(listing.size()) + "\n\n" + listing;
}

// Marks a file immutable for its lifetime, where the file system can.
class Immutable {
 public:
  explicit Immutable(const std::string& path) : fd(::open(path.c_str(), O_RDONLY)) {
    int flags = 0;
    // The chain stops at the first step that fails, so set is true only if the file was opened,
    // its flags were read and the new flags were accepted. The comma expression adds the one flag
    // to those already there before writing them back.
    set = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
          (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  }
  // The flag must go again, or the file could not be removed after the test. The flags are read
  // anew and only this one is cleared, and only if the constructor had managed to set it.
  ~Immutable() {
    int flags = 0;
    if (set && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0) ::close(fd);
  }
  // A copy would clear the flag and close the descriptor a second time.
  Immutable(const Immutable&) = delete;
  Immutable& operator=(const Immutable&) = delete;
  bool isSet() const { return set; }

 private:
  // Stays open for the lifetime of the object, because the destructor clears the flag through it.
  // It is -1 if the file could not be opened.
  int fd;
  bool set = false;
};

using FileService = WebFixture;

TEST_F(FileService, GetSendsTheFileWithItsLengthAndType) {
  const std::string bytes = patternBytes(2500);
  // The extension is in capitals on purpose: the type is looked up without regard to case, while
  // the name on disk is kept as written.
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
  // Fails as soon as an entry is added to or taken from the table, so that the cases above are
  // looked at again.
  EXPECT_EQ(mimeTypes.size(), 9u);
  for (const auto& c : cases) {
    writeFile(tmpFolder() + "/" + c.file, "x");
    EXPECT_EQ(fetch(port(), std::string("/tmp/") + c.file), fileAnswer("x", c.type)) << c.file;
  }
}

TEST_F(FileService, MissingFilesAnswer404AndTheConnectionGoesOn) {
  // One client makes all the requests, so each one after the first also proves that the 404 before
  // it left the connection usable.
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
  // The order in which a directory's entries are read is not fixed, so both orders are accepted.
  const bool either =
      answer == folderAnswer("sub/\nfile.xar\n") || answer == folderAnswer("file.xar\nsub/\n");
  EXPECT_TRUE(either) << answer;
  fs::create_directories(folder + "/empty");
  EXPECT_EQ(fetch(port(), "/behaviors/listed/empty"), folderAnswer(""));
}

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
  // The body of each upload is its own path, which tells the rows apart on disk. The first two
  // lead to the same file, since User is dropped from the path, and the second replaces the first.
  // Other is an ordinary sub-folder and stays.
  for (const auto& c : cases) {
    HttpTestClient client(port());
    client.send(putRequest(c.path, port(), c.path));
    EXPECT_EQ(client.readAnswer(), kOk) << c.path;
    EXPECT_EQ(readFile(webFolders().appData + "/Vorquent/zebko/" + c.file), c.path);
    client.send(httpRequest("GET", c.path, port()));
    EXPECT_EQ(client.readAnswer(), fileAnswer(c.path, "text/plain")) << c.path;
  }
}

TEST_F(FileService, PutConsumesExactlyTheBodyOnAKeptAliveConnection) {
  HttpTestClient client(port());
  const std::string body = patternBytes(200000);
  // The next request follows in the same write: it must not be taken for body.
  client.send(putRequest("/tmp/big.bin", port(), body) +
              httpRequest("GET", "/tmp/big.bin", port()));
  EXPECT_EQ(client.readAnswer(), kOk);
  EXPECT_EQ(client.readAnswer(), fileAnswer(body, "application/octet-stream"));
  // Compared with the file itself too, as a body that took in the start of the GET, or lost its
  // end, would show here.
  EXPECT_EQ(readFile(tmpFolder() + "/big.bin"), body);
}

TEST_F(FileService, PutRewritesUpperCaseEscapedDotsOnly) {
  HttpTestClient client(port());
  // The escape becomes a dot before the file is written, so a%2Etxt is stored as a.txt.
  client.send(putRequest("/tmp/a%2Etxt", port(), "dot"));
  EXPECT_EQ(client.readAnswer(), kOk);
  EXPECT_EQ(readFile(tmpFolder() + "/a.txt"), "dot");
  client.send(httpRequest("GET", "/tmp/a%2Etxt", port()));
  EXPECT_EQ(client.readAnswer(), kNotFoundAnswer);  // GET takes the name as it is
}

TEST_F(FileService, PutOfNothingMakesAnEmptyFile) {
  HttpTestClient client(port());
  // An empty body is a valid upload, in contrast to a body whose length was not announced, which
  // gets a 411.
  client.send(putRequest("/tmp/empty.txt", port(), ""));
  EXPECT_EQ(client.readAnswer(), kOk);
  EXPECT_EQ(readFile(tmpFolder() + "/empty.txt"), "");
}

TEST_F(FileService, PutWithoutLengthButWithBodyAnswers411AndWritesNothing) {
  // The first request has a body and no length header. The second is chunked: one chunk of 4
  // bytes, then the closing chunk of 0. Neither says in a Content-Length how much to read.
  const std::string chunked[] = {
      httpRequest("PUT", "/tmp/c1.txt", port(), "", "some body"),
      httpRequest("PUT", "/tmp/c2.txt", port(), "Transfer-Encoding: chunked\r\n",
                  "4\r\nbody\r\n0\r\n\r\n"),
  };
  for (const std::string& request : chunked) {
    HttpTestClient client(port());
    client.send(request);
    EXPECT_EQ(client.readAnswer(), kLengthRequired) << request;
    // Without a length the server cannot tell where the body ends and the next request starts, so
    // the connection cannot be used again.
    EXPECT_TRUE(client.closedByPeer()) << request;
  }
  EXPECT_FALSE(fs::exists(tmpFolder() + "/c1.txt"));
  EXPECT_FALSE(fs::exists(tmpFolder() + "/c2.txt"));
}

TEST_F(FileService, PutOverTheCapIsRefusedBeforeAnyByteIsWritten) {
  HttpTestClient client(port());
  // Just three bytes are sent. The refusal has to come from the announced length, one byte over
  // the cap, and not from counting what arrives.
  client.send(httpRequest("PUT", "/tmp/huge.bin", port(),
                          "Content-Length: " + std::to_string(kMaxPutLength + 1) + "\r\n", "abc"));
  const std::string answer = client.readAnswer();
  // 31 characters are the status line with its newline. The rest of the answer is left open.
  EXPECT_EQ(answer.compare(0, 31, "HTTP/1.1 413 Payload Too Large\n"), 0) << answer;
  EXPECT_TRUE(client.closedByPeer());
  EXPECT_FALSE(fs::exists(tmpFolder() + "/huge.bin"));
}

TEST_F(FileService, AnUploadThatBreaksOffKeepsTheOldFileAndLeavesNoTrace) {
  const std::string target = userFolder("behaviors") + "/kept.xar";
  writeFile(target, "old contents");
  HttpTestClient client(port());
  // 5000 of 100000 announced bytes arrive, enough for the server to have begun with the body.
  client.send(httpRequest("PUT", "/behaviors/kept.xar", port(), "Content-Length: 100000\r\n",
                          patternBytes(5000)));
  // Only the sending side is closed, so the client can still see how the server ends the
  // connection.
  client.shutdownSending();  // the peer is gone with 95000 bytes still announced
  EXPECT_TRUE(client.closedByPeer());
  EXPECT_EQ(readFile(target), "old contents");
  // The folder is searched as well, because an upload in progress must not leave a file with
  // .zebko-put in its name beside the target.
  for (const auto& entry : fs::directory_iterator(userFolder("behaviors"))) {
    EXPECT_EQ(entry.path().filename().string().find(".zebko-put"), std::string::npos)
        << entry.path();
  }
}

TEST_F(FileService, AnUploadThatStallsEndsAtTheReceiveTimeOut) {
  WebTestServer impatient(1);
  const std::string target = tmpFolder() + "/stalled.txt";
  writeFile(target, "old");
  HttpTestClient client(impatient.port());
  // Three of ten bytes are sent and the client keeps the connection open, so nothing but the
  // server's own time-out can end the wait.
  client.send(
      httpRequest("PUT", "/tmp/stalled.txt", impatient.port(), "Content-Length: 10\r\n", "new"));
  EXPECT_TRUE(client.closedByPeer(5000));
  EXPECT_EQ(readFile(target), "old");
}

TEST_F(FileService, ASlowPeerIsWaitedForByteByByte) {
  HttpTestClient client(port());
  client.send(httpRequest("PUT", "/tmp/slow.txt", port(), "Content-Length: 5\r\n"));
  // The header went ahead without a body, and the five bytes follow singly with 20 ms before each.
  // The server has to gather the body over several reads and must not take a short read for the
  // end.
  for (char c : std::string("slow!")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    client.send(std::string(1, c));
  }
  EXPECT_EQ(client.readAnswer(), kOk);
  EXPECT_EQ(readFile(tmpFolder() + "/slow.txt"), "slow!");
}

TEST_F(FileService, APeerThatLiesOrLeavesHalfWayHarmsNoLaterRequest) {
  {
    // The client goes out of scope in the middle of a header line. The block ends its life before
    // the next client connects.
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
  // Only the five announced bytes are in the file. The word extra counts as the start of another
  // request.
  EXPECT_EQ(readFile(tmpFolder() + "/lied.txt"), "12345");
  EXPECT_EQ(fetch(port(), "/tmp/lied.txt"), fileAnswer("12345", "text/plain"));
}

TEST_F(FileService, PutOntoAFolderConsumesTheBodyAndAnswersAnError) {
  // The name looks like a file's but belongs to a folder, so the upload fails on disk and not
  // because of its path.
  fs::create_directories(tmpFolder() + "/folder.txt");
  HttpTestClient client(port());
  // Both requests go out in one write. If the failed PUT left its body unread, the four bytes
  // would spoil the GET behind it.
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
  // A file that was never there is answered with ok too, so a DELETE can be repeated. The last
  // path removes a whole per-user folder with its contents.
  for (const char* path : {"/tmp/gone.txt", "/tmp/never-there.txt", "/boxlibraries"}) {
    client.send(httpRequest("DELETE", path, port()));
    EXPECT_EQ(client.readAnswer(), kOk) << path;
  }
  EXPECT_FALSE(fs::exists(tmpFolder() + "/gone.txt"));
  EXPECT_FALSE(fs::exists(userFolder("boxlibraries") + "/lib"));
  // The next request that resolves into the folder makes it again.
  client.send(httpRequest("GET", "/boxlibraries", port()));
  EXPECT_EQ(client.readAnswer(), folderAnswer(""));
}

TEST_F(FileService, DeleteThatFailsAnswersAnErrorNotOk) {
  // An immutable file cannot be removed, not even by a server running as root.
  writeFile(tmpFolder() + "/stuck/file.txt", "x");
  // Declared after the file is written, as an immutable file could not be filled. The destructor
  // lifts the mark when the test ends, also on an early return.
  const Immutable stuck(tmpFolder() + "/stuck/file.txt");
  if (!stuck.isSet()) GTEST_SKIP() << "this file system cannot mark a file immutable";
  HttpTestClient client(port());
  // The request names the folder, so the removal fails on something inside it and that failure has
  // to reach the answer.
  client.send(httpRequest("DELETE", "/tmp/stuck", port()));
  const std::string answer = client.readAnswer();
  // 35 characters are the status line with its newline.
  EXPECT_EQ(answer.compare(0, 35, "HTTP/1.1 500 Internal Server Error\n"), 0) << answer;
}

TEST_F(FileService, PutAndDeleteOfNoFileCloseTheConnectionWithoutAnswer) {
  for (const char* request : {"PUT", "DELETE"}) {
    for (const char* path : {"/", "/index.xml", "/Module.xml", "/?eval=A.b()"}) {
      // Each of the eight combinations needs its own connection, because the server closes it
      // every time.
      HttpTestClient client(port());
      client.send(httpRequest(request, path, port(), "Content-Length: 0\r\n"));
      EXPECT_TRUE(client.closedByPeer()) << request << " " << path;
    }
  }
}

}  // namespace
}  // namespace test
}  // namespace VQ
