// Where a request on a broker's connection ends, tried with what a hostile
// peer sends: lies about lengths, chunk sizes that are no numbers or too
// large, DIME records that run past the body, heads that never end; and what
// a framed DIME request is charged before it is read.

#include "../src/vqrequestframing.hxx"

#include <vqsoap/vqsoap.hxx>

#include <gtest/gtest.h>

#include <string>

namespace VQ {
namespace {

using detail::VQRequestFraming;
using Status = VQRequestFraming::Status;

// Each line in the headers argument must bring its own line end; the line end added after it is
// the empty line that closes the head. The body is appended as it is, whether or not it fits the
// headers.
std::string post(const std::string& headers, const std::string& body) {
  return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n" + headers + "\r\n" +
         body;
}

std::string withLength(const std::string& body) {
  return post("Content-Length: " + std::to_string(body.size()) + "\r\n", body);
}

// The chunk text is passed raw, with its size lines, so that a test can write sizes that are wrong
// or malformed.
std::string chunked(const std::string& chunks) {
  return post("Transfer-Encoding: chunked\r\n", chunks);
}

// A DIME record head: version 1, the flags given, and the data length.
std::string dimeRecord(unsigned flags, unsigned long dataLength, const std::string& data) {
  // The type and id lengths stay zero, so the data starts right behind the 12-byte head. The data
  // length is written big-endian from the argument and not from the data, which lets a record lie:
  // 5 with "abcd" announces one byte too many. No padding is added here.
  std::string head(12, '\0');
  // The low three bits are the flags: 4 begins the message, 2 ends it and 1 says that another
  // chunk follows. With 0x06 the byte becomes 0x0E, a message of one record.
  head[0] = static_cast<char>(0x08 | flags);
  head[8] = static_cast<char>((dataLength >> 24) & 0xFF);
  head[9] = static_cast<char>((dataLength >> 16) & 0xFF);
  head[10] = static_cast<char>((dataLength >> 8) & 0xFF);
  head[11] = static_cast<char>(dataLength & 0xFF);
  return head + data;
}

std::string dimePost(const std::string& body) {
  return "POST / HTTP/1.1\r\nContent-Type: application/dime\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Fields that don't apply to the expected status are 0 and aren't compared.
struct Case {
  const char* what;
  std::string bytes;
  Status status;
  int refusal;       // for Refused
  std::size_t size;  // for Complete: where the request ends
};

// What one inspect of all the bytes says, and the same fed a byte at a time.
void expectFraming(const Case& c) {
  VQRequestFraming whole;
  // All the bytes are given at once, including any that belong to the next request; the size must
  // still stop at the end of the first.
  const Status once = whole.inspect(c.bytes.data(), c.bytes.size());
  EXPECT_EQ(c.status, once) << c.what << ": " << whole.refusalReason();
  if (c.status == Status::Refused) {
    EXPECT_EQ(c.refusal, whole.refusalStatus()) << c.what;
  }
  if (c.status == Status::Complete) {
    EXPECT_EQ(c.size, whole.requestSize()) << c.what;
  }

  // A new object keeps its state over the calls. Each call passes the buffer from its start with a
  // longer length, not just the new byte, and the loop stops at the first answer other than
  // Incomplete. A request must therefore be judged the same however it was split on arrival.
  VQRequestFraming piecewise;
  Status last = Status::Incomplete;
  for (std::size_t n = 1; n <= c.bytes.size() && last == Status::Incomplete; ++n) {
    last = piecewise.inspect(c.bytes.data(), n);
  }
  EXPECT_EQ(c.status, last) << c.what << " (byte by byte): " << piecewise.refusalReason();
  if (c.status == Status::Complete) {
    EXPECT_EQ(c.size, piecewise.requestSize()) << c.what;
  }
}

TEST(RequestFraming, HostileHeadsAreRefusedAtOnce) {
  const std::string smuggled = "POSontent-Length: 370\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Guards the literal against edits that would change the bytes being tried.
  ASSERT_EQ(53u, smuggled.size());
  // These requests must be refused from the head alone, mostly with no body present. The order of
  // checks shows in the codes: a first line of the wrong form gives 400 even though its first word
  // is no method, while a well-formed line with an unknown method gives 501. 67108865 is 64 MiB
  // plus one byte. The last case is the contrast: its lines are valid, but the empty line is still
  // to come.
  const Case cases[] = {
      {"request line that is a header", smuggled, Status::Refused, 400, 0},
      {"Content-Length abc", post("Content-Length: abc\r\n", ""), Status::Refused, 400, 0},
      {"negative Content-Length", post("Content-Length: -1\r\n", ""), Status::Refused, 400, 0},
      {"overflowing Content-Length", post("Content-Length: 99999999999999999999\r\n", ""),
       Status::Refused, 400, 0},
      {"two Content-Lengths in one", post("Content-Length: 2, 2\r\n", "ab"), Status::Refused, 400,
       0},
      {"two different Content-Lengths", post("Content-Length: 2\r\nContent-Length: 3\r\n", "abc"),
       Status::Refused, 400, 0},
      {"length and chunks", post("Content-Length: 3\r\nTransfer-Encoding: chunked\r\n", "abc"),
       Status::Refused, 400, 0},
      {"unknown coding", post("Transfer-Encoding: gzip\r\n", ""), Status::Refused, 501, 0},
      {"POST without a length", post("", "<x/>"), Status::Refused, 411, 0},
      {"body over the cap", post("Content-Length: 67108865\r\n", ""), Status::Refused, 413, 0},
      {"unknown method", "BREW / HTTP/1.1\r\n\r\n", Status::Refused, 501, 0},
      {"no version", "GET /\r\n\r\n", Status::Refused, 400, 0},
      {"HTTP/2 text", "GET / HTTP/2.0\r\n\r\n", Status::Refused, 400, 0},
      {"folded header", "GET / HTTP/1.1\r\nHost: a\r\n b\r\n\r\n", Status::Refused, 400, 0},
      {"space before the colon", "GET / HTTP/1.1\r\nContent-Length : 0\r\n\r\n", Status::Refused,
       400, 0},
      {"line without a colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", Status::Refused, 400, 0},
      {"stray carriage return", "GET / HTTP/1.1\r\nHost: a\rb\r\n\r\n", Status::Refused, 400, 0},
      {"head that never ends", "GET / HTTP/1.1\r\nX: " + std::string(70000, 'a'), Status::Refused,
       400, 0},
      {"partial head", "GET / HTTP/1.1\r\nHost: a\r\n", Status::Incomplete, 0, 0},
  };
  for (const Case& c : cases) expectFraming(c);
}

TEST(RequestFraming, BodiesEndWhereTheirHeadSays) {
  const std::string get = "GET /x HTTP/1.1\r\nHost: a\r\n\r\n";
  const std::string bareLineFeeds = "GET /x HTTP/1.0\nHost: a\n\n";
  const std::string small = withLength("<x/>");
  // Repeating the same length is accepted, unlike the two different lengths refused above, because
  // there is no doubt where the body ends.
  const std::string twice = post("Content-Length: 4\r\nContent-Length: 4\r\n", "<x/>");
  // Bytes behind the request are not an error and not part of its size. The last case lacks just
  // one byte of its body and must wait.
  const Case cases[] = {
      {"GET without a body", get + "GET /next", Status::Complete, 0, get.size()},
      {"line feeds only", bareLineFeeds, Status::Complete, 0, bareLineFeeds.size()},
      {"body by length, next request behind", small + "POST", Status::Complete, 0, small.size()},
      {"same length twice", twice, Status::Complete, 0, twice.size()},
      {"body still arriving", withLength("<x/>").substr(0, small.size() - 1), Status::Incomplete, 0,
       0},
  };
  for (const Case& c : cases) expectFraming(c);
}

TEST(RequestFraming, ChunkSizesMustBeTheNumbersTheyClaim) {
  // Sizes are hexadecimal, and what follows the semicolon is skipped. The zero chunk and the empty
  // line after it end the body.
  const std::string good = chunked("4\r\n<x/>\r\n3;name=v\r\nabc\r\n0\r\n\r\n");
  // 7fffffff is a valid number but larger than any body allowed, so it is refused at its size
  // line. With size 2 and data "abc", the c stands where the line end has to be. In the last case
  // 10 means 16 bytes, of which three are there, so it waits.
  const Case cases[] = {
      {"chunks and their end", good + "GET", Status::Complete, 0, good.size()},
      {"negative size", chunked("-10\r\n"), Status::Refused, 400, 0},
      {"size that is no number", chunked("zz\r\n"), Status::Refused, 400, 0},
      {"size over any body", chunked("7fffffff\r\n"), Status::Refused, 400, 0},
      {"sixteen digits", chunked("1000000000000000\r\n"), Status::Refused, 400, 0},
      {"empty size", chunked("\r\n"), Status::Refused, 400, 0},
      {"data longer than its size", chunked("2\r\nabc\r\n0\r\n\r\n"), Status::Refused, 400, 0},
      {"trailers", chunked("1\r\na\r\n0\r\nX-Trailer: 1\r\n\r\n"), Status::Refused, 400, 0},
      {"chunk still arriving", chunked("10\r\nabc"), Status::Incomplete, 0, 0},
  };
  for (const Case& c : cases) expectFraming(c);
}

TEST(RequestFraming, DimeRecordsMustEndWithTheBody) {
  // The body is 16 bytes, 12 of head and 4 of data. Announcing 5 bytes would need 17, and the five
  // stray bytes in a later case are too few for another head.
  const std::string record = dimeRecord(0x06, 4, "abcd");  // message begin and end
  const std::string good = dimePost(record);
  // With a Content-Length, the records are checked against the end of the body. The chunked case
  // has no such end yet: its single chunk of c, or 12, bytes holds just the record head, and the
  // announced length alone must be enough to refuse it.
  const Case cases[] = {
      {"one whole record", good, Status::Complete, 0, good.size()},
      {"record announcing 0xFFFFFFF0 bytes", dimePost(dimeRecord(0x06, 0xFFFFFFF0UL, "abcd")),
       Status::Refused, 400, 0},
      {"record one byte past the end", dimePost(dimeRecord(0x06, 5, "abcd")), Status::Refused, 400,
       0},
      {"body ends inside a record head", dimePost(record + std::string(5, '\x08')), Status::Refused,
       400, 0},
      {"not a DIME version", dimePost(std::string(12, '\0')), Status::Refused, 400, 0},
      {"chunked record past the cap",
       "POST / HTTP/1.1\r\nContent-Type: application/dime\r\nTransfer-Encoding: chunked\r\n\r\n"
       "c\r\n" +
           dimeRecord(0x06, 0xFFFFFFF0UL, ""),
       Status::Refused, 400, 0},
  };
  for (const Case& c : cases) expectFraming(c);
}

TEST(RequestFraming, TheHeadTellsWhetherTheBodyIsDime) {
  const std::string body = dimeRecord(0x06, 4, "abcd");
  VQRequestFraming dime;
  // The request is built twice, once for the pointer and once for the size. Both temporaries live
  // until inspect returns, but not until isDime is asked, so that answer can't depend on the
  // buffer.
  ASSERT_EQ(Status::Complete, dime.inspect(dimePost(body).data(), dimePost(body).size()));
  EXPECT_TRUE(dime.isDime());
  VQRequestFraming text;
  ASSERT_EQ(Status::Complete, text.inspect(withLength("<a/>").data(), withLength("<a/>").size()));
  EXPECT_FALSE(text.isDime());
}

std::string padded(std::string data) {
  // The outer remainder keeps data that is already aligned unchanged: 18 bytes get 2 zeros, while
  // 8 bytes get none instead of 4.
  data.append((4 - data.size() % 4) % 4, '\0');
  return data;
}

std::size_t costOf(const std::string& body, bool dime) {
  return requestReadingCost(body.data(), body.size(), dime);
}

// An attachment's bytes are never parsed: a '<' before a letter among them is
// no element, while the SOAP part's start tags, over all its chunks, are.
// Records that do not hold together are charged as text.
TEST(RequestFraming, DimeBodiesAreChargedForTheStartTagsOfTheirSoapPartOnly) {
  // Both strings are two bytes long, so the difference is the charge for one start tag without the
  // charge for size.
  const std::size_t perElement = costOf("<a", false) - costOf("ab", false);
  // With a charge of zero the comparisons below would hold whatever was counted.
  ASSERT_GT(perElement, 0u);
  std::string tagLike;
  // This gives 2000 bytes, a multiple of 4 that needs no padding. Charged as text, they would
  // count as 1000 start tags.
  for (int i = 0; i < 1000; ++i) tagLike += "<a";
  const std::string soapPart = padded("<E><B><x/></B></E>");  // 3 start tags
  const std::string attachment = dimeRecord(0x02, tagLike.size(), tagLike);
  // In the chunked SOAP part the pieces join to <E><B><x/><B></E>. The '<' of the second B ends
  // one chunk and its letter begins the next, so the fourth tag is found only if the padding
  // between them is left out. The bodies charged as text break a rule of the record sequence, such
  // as flags 0x03, which end the message and announce another chunk.
  const struct {
    const char* what;
    std::string body;
    std::size_t startTags;  // what a DIME body is charged for; ~0 for "as text"
  } cases[] = {
      {"a SOAP part and an attachment",
       dimeRecord(0x04, soapPart.size(), soapPart) + attachment, 3},
      {"the SOAP part in chunks, a tag cut between them",
       dimeRecord(0x05, 8, "<E><B><x") + dimeRecord(0x01, 3, padded("/><")) +
           dimeRecord(0x00, 6, padded("B></E>")) + attachment,
       4},
      {"an attachment in chunks",
       dimeRecord(0x04, soapPart.size(), soapPart) + dimeRecord(0x01, 4, "<a<a") +
           dimeRecord(0x02, tagLike.size(), tagLike),
       3},
      {"the last attachment without its padding",
       dimeRecord(0x04, soapPart.size(), soapPart) + dimeRecord(0x02, 3, "<ab"), 3},
      {"an attachment running past the body",
       dimeRecord(0x04, soapPart.size(), soapPart) + dimeRecord(0x02, tagLike.size() + 1, tagLike),
       ~std::size_t(0)},
      {"no record ends the message", dimeRecord(0x04, soapPart.size(), soapPart) +
                                         dimeRecord(0x00, tagLike.size(), tagLike),
       ~std::size_t(0)},
      {"the last record announces a chunk after it",
       dimeRecord(0x04, soapPart.size(), soapPart) + dimeRecord(0x03, tagLike.size(), tagLike),
       ~std::size_t(0)},
      {"a second message begin", dimeRecord(0x04, soapPart.size(), soapPart) +
                                     dimeRecord(0x06, tagLike.size(), tagLike),
       ~std::size_t(0)},
      {"not a DIME version", std::string(12, '\0') + tagLike, ~std::size_t(0)},
      {"a text body", "<E><B>" + tagLike + "</B></E>", ~std::size_t(0)},
  };
  for (const auto& c : cases) {
    const std::size_t asText = costOf(c.body, false);
    // The expected DIME charge is that of an equally long body without tags, plus the counted
    // start tags. The size of the attachments is thus still paid for; only their tag-like bytes
    // are not.
    const std::size_t expected = c.startTags == ~std::size_t(0)
                                     ? asText
                                     : costOf(std::string(c.body.size(), 'x'), false) +
                                           c.startTags * perElement;
    EXPECT_EQ(expected, costOf(c.body, true)) << c.what;
    // Reading a body as DIME may lower its charge but must not raise it above that of text.
    EXPECT_GE(asText, costOf(c.body, true)) << c.what;
  }
}

}  // namespace
}  // namespace VQ
