#pragma once
// The reader a handler gets for the body of the request being served on a connection.
#include <chrono>
#include <cstdint>
#include <optional>

#include <utility>  // Asio's headers need std::exchange declared first.

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "http/message.h"
#include "http/socket.h"

namespace vq::http {

using RequestParser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

// The body of the request being served. Bodies with a declared length are read straight
// from the socket into the caller's buffer once the bytes the head parser over-read are
// used up, or moved from the socket into a file inside the kernel where the system can; chunked
// bodies go through Beast's parser.
class ConnectionBody final : public BodyReader {
 public:
  ConnectionBody(Socket& sock, boost::beast::flat_buffer& buf, RequestParser& parser, bool expectContinue,
                 platform::SocketToFile& toFile);

  std::size_t read(char* out, std::size_t n) override;
  std::optional<std::size_t> readWithin(char* out, std::size_t n, std::chrono::milliseconds patience) override;
  void awaitBytes() override;
  std::optional<std::uint64_t> remaining() const override;
  void setIdleLimit(std::chrono::milliseconds limit) override { idle_ = limit; }
  BodyToFile readToFile(int fd, std::uint64_t n) override;

  bool finished() const { return done_; }
  bool broken() const { return broken_; }
  bool continueOwed() const { return expectContinue_ && !continueSent_; }

 private:
  void sendContinue();
  void consumed(std::uint64_t k);
  // Waits for the next body byte within the idle limit; without a limit the read itself waits.
  bool waitForBody();
  // nullopt: the socket's patience ran out before a byte came.
  std::optional<std::size_t> readPlain(char* out, std::size_t n);
  std::optional<std::size_t> readChunked(char* out, std::size_t n);

  Socket& sock_;
  boost::beast::flat_buffer& buf_;
  RequestParser& parser_;
  platform::SocketToFile& toFile_;
  bool expectContinue_;
  bool continueSent_ = false;
  bool chunked_ = false;
  bool done_ = false;
  bool broken_ = false;
  std::uint64_t remaining_ = 0;
  std::chrono::milliseconds idle_{0};
};

}  // namespace vq::http
