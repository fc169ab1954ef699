// app/modules/appserver/api/campaign_list/campaign_list.cpp: see campaign_list.hpp.
#include "modules/appserver/api/campaign_list/campaign_list.hpp"

#include "modules/appserver/api/campaign/campaign.hpp"

namespace zelvora::appserver::api::campaign_list {

using campaign::ReplyReserved;

// Answers the contact-list endpoints by passing request and response on to the campaign module's
// ReplyReserved, so the reply is defined in one place and cannot differ between the two groups.
// The handlers keep no state and call nothing else, which leaves no required order among them.
// Each is a separate function, so one can gain real behaviour without touching the others.
void GetListIndex(Request& request, Response& response) {
  ReplyReserved(request, response);
}
void GetListItem(Request& request, Response& response) {
  ReplyReserved(request, response);
}
void CreateList(Request& request, Response& response) {
  ReplyReserved(request, response);
}
void UpdateList(Request& request, Response& response) {
  ReplyReserved(request, response);
}
void CreateContact(Request& request, Response& response) {
  ReplyReserved(request, response);
}
void DeleteContact(Request& request, Response& response) {
  ReplyReserved(request, response);
}
void ImportContact(Request& request, Response& response) {
  ReplyReserved(request, response);
}
void ExportContact(Request& request, Response& response) {
  ReplyReserved(request, response);
}
void DeleteList(Request& request, Response& response) {
  ReplyReserved(request, response);
}

}  // namespace zelvora::appserver::api::campaign_list
