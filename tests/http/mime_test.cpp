/*
 * Checks two independent ways of finding a content type: from a file name's extension, and from
 * the leading bytes of the content. They differ when nothing matches: an unknown extension gives
 * an empty string, while sniffing falls back to plain text or application/octet-stream.
 */
#include <gtest/gtest.h>

#include "http/mime.h"

using vq::http::sniffContentType;
using vq::http::typeByExtension;

TEST(Mime, TypeByExtension) {
  struct Case {
    const char* name;
    const char* type;
  };
  for (Case c : {Case{"photo.JPG", "image/jpeg"},
                 {"a.b.png", "image/png"},
                 {"notes.txt", "text/plain; charset=utf-8"},
                 {"page.HTML", "text/html; charset=utf-8"},
                 {"film.mp4", "video/mp4"},
                 {"drawing.svg", "image/svg+xml"},
                 {"archive.tar.gz", "application/gzip"},
                 {"K\xE2\x84\xAA.\xC4\xB0"
                  "CS",
                  "text/calendar; charset=utf-8"},  // Kelvin sign, dotted I
                 {"README", ""},
                 {"file.unknownext", ""},
                 {"dir.d/file", ""},
                 {".png", "image/png"}}) {
    EXPECT_EQ(typeByExtension(c.name), c.type) << c.name;
  }
}

// A control byte such as 0x01 turns text into application/octet-stream, but the last check puts it
// at index 512, just past the bytes examined, so the result stays text.
TEST(Mime, SniffsTheFirstBytesLikeABrowser) {
  using namespace std::string_literals;
  struct Case {
    // Holds a std::string because many heads contain NUL bytes, where a C string would end; those
    // rows need the s suffix to keep their full length.
    std::string head;
    const char* type;
  };
  const Case cases[] = {
      {" \t\r\n<!doctype html><p>", "text/html; charset=utf-8"},
      {"<HtMl>", "text/html; charset=utf-8"},
      {"<p class=x>", "text/html; charset=utf-8"},
      {"<!-- c -->", "text/html; charset=utf-8"},
      {"<pre>", "text/plain; charset=utf-8"},  // not a tag of the table
      {"<b", "text/plain; charset=utf-8"},     // no tag-terminating byte
      {"\n<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"%PDF-1.7", "application/pdf"},
      {"%!PS-Adobe-3.0", "application/postscript"},
      {"\xFE\xFF\x00h"s, "text/plain; charset=utf-16be"},
      {"\xFF\xFEh\x00"s, "text/plain; charset=utf-16le"},
      {"\xEF\xBB\xBFhi", "text/plain; charset=utf-8"},
      {"\x89PNG\r\n\x1A\n\x00\x00"s, "image/png"},
      {"\xFF\xD8\xFF\xE0"s, "image/jpeg"},
      {"GIF89a...", "image/gif"},
      {"BM\x00\x00"s, "image/bmp"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
      {"ID3\x03\x00"s, "audio/mpeg"},
      {"OggS\x00\x02"s, "application/ogg"},
      {"RIFF\x10\x00\x00\x00WAVEfmt "s, "audio/wave"},
      {"\x00\x00\x00\x18"
       "ftypmp42\x00\x00\x00\x00isommp42"s,
       "video/mp4"},
      {"\x00\x00\x00\x14"
       "ftypisom\x00\x00\x00\x00mp41"s,
       "video/mp4"},
      {"\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm"s, "video/webm"},
      {"\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"PK\x03\x04\x14\x00"s, "application/zip"},
      {"Rar!\x1A\x07\x00"s, "application/x-rar-compressed"},
      {"plain words, \xE0\xA6\x95 and tabs\t\r\n", "text/plain; charset=utf-8"},
      {"", "text/plain; charset=utf-8"},
      {"text then \x01 a control byte", "application/octet-stream"},
      {"\x00\x01\x02\x03"s, "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(sniffContentType(c.head), c.type) << c.head;
  // Only the first 512 bytes count.
  EXPECT_EQ(sniffContentType(std::string(512, 'a') + "\x01"), "text/plain; charset=utf-8");
}

TEST(Mime, SniffsMp3FramesWithoutTag) {
  // Two MPEG-1 Layer III frames at 128 kbit/s, 44.1 kHz: 417 bytes each.
  std::string frame(417, '\0');
  // The header FF FB 90 sets no padding, so the length is 144 * 128000 / 44100, rounded down to
  // 417.
  frame[0] = '\xFF';
  frame[1] = '\xFB';
  frame[2] = '\x90';
  // The second header starts at offset 417, exactly where the first frame's length says it should;
  // its four bytes are enough.
  EXPECT_EQ(sniffContentType(frame + frame.substr(0, 4)), "audio/mpeg");
  EXPECT_EQ(sniffContentType(frame), "application/octet-stream");  // no second frame header
}
