// app/modules/appserver/errorweb/errorweb.cpp: see errorweb.hpp.
#include "modules/appserver/errorweb/errorweb.hpp"

#include "modules/utils/reply.hpp"

namespace zelvora::appserver::errorweb {

void ErrorAPI404Route(Request&, Response& response) {
  // Only the content type: the API's CORS headers are not part of this reply.
  response.SetHeader("Content-Type", "application/json");
  response.body = utils::ToJson(utils::Envelope{.code = 404, .message = "Page not found"}).dump();
}

}  // namespace zelvora::appserver::errorweb
