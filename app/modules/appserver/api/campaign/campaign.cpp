// app/modules/appserver/api/campaign/campaign.cpp: see campaign.hpp.
#include "modules/appserver/api/campaign/campaign.hpp"

#include "modules/utils/reply.hpp"

namespace zelvora::appserver::api::campaign {

// Sends an envelope with just a code and a message, leaving data and errors unset. The six
// campaign handlers forward to it, and so do the contact-list handlers, so a change here alters
// all their replies; give an endpoint its own body before making it do work.
void ReplyReserved(Request&, Response& response) {
  utils::SendJSON(response, utils::Envelope{.code = 200, .message = "Success"});
}

void GetCampaignIndex(Request& request, Response& response) {
  ReplyReserved(request, response);
}
void GetCampaignItem(Request& request, Response& response) {
  ReplyReserved(request, response);
}
void CreateCampaign(Request& request, Response& response) {
  ReplyReserved(request, response);
}
void UpdateCampaign(Request& request, Response& response) {
  ReplyReserved(request, response);
}
void DeleteCampaign(Request& request, Response& response) {
  ReplyReserved(request, response);
}
void ActionCampaign(Request& request, Response& response) {
  ReplyReserved(request, response);
}

}  // namespace zelvora::appserver::api::campaign
