#pragma once
// Routing by path alone: exact patterns, and patterns ending in "/" that claim every path
// below them (the longest wins). Unclean paths and slash-less prefixes are redirected.
#include <string>
#include <vector>

#include "http/message.h"

namespace vq::http {

// A handler that works on a context it is given (a feature's, or a service): the context must
// outlive the handler.
template <class Context>
Handler bindTo(Context& context, void (*fn)(Context&, Request&, Response&)) {
  return [&context, fn](Request& req, Response& resp) { fn(context, req, resp); };
}

struct Route {
  std::string pattern;
  Handler handler;
  bool localOnly = false;
};

class Router {
 public:
  explicit Router(std::vector<Route> routes);
  void operator()(Request& req, Response& resp) const;
  // The handler a clean path reaches; nullptr when none.
  const Route* match(const std::string& path) const;

 private:
  std::vector<Route> routes_;
};

// A 301 to location with the query string kept.
void redirect(Response& resp, const Request& req, const std::string& path);

}  // namespace vq::http
