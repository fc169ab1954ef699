// app/modules/appserver/api/campaign_list/campaign_list.hpp: the contact-list endpoints of campaigns.
// Reserved like the campaigns themselves: input ignored, code 200 "Success".
#pragma once

#include "modules/appserver/router.hpp"

namespace zelvora::appserver::api::campaign_list {

void GetListIndex(Request& request, Response& response);
void GetListItem(Request& request, Response& response);
void CreateList(Request& request, Response& response);
void UpdateList(Request& request, Response& response);
void CreateContact(Request& request, Response& response);
void DeleteContact(Request& request, Response& response);
void ImportContact(Request& request, Response& response);
void ExportContact(Request& request, Response& response);
void DeleteList(Request& request, Response& response);

}  // namespace zelvora::appserver::api::campaign_list
