// app/modules/appserver/api/campaign/campaign.hpp: the campaign endpoints.
// Campaigns are reserved endpoints: every handler ignores its input and answers code 200 "Success", so
// that clients written against the route table already get a well-formed reply.
#pragma once

#include "modules/appserver/router.hpp"

namespace zelvora::appserver::api::campaign {

void GetCampaignIndex(Request& request, Response& response);
void GetCampaignItem(Request& request, Response& response);
void CreateCampaign(Request& request, Response& response);
void UpdateCampaign(Request& request, Response& response);
void DeleteCampaign(Request& request, Response& response);
void ActionCampaign(Request& request, Response& response);

// The one reply of every reserved endpoint (campaigns and contact lists).
void ReplyReserved(Request& request, Response& response);

}  // namespace zelvora::appserver::api::campaign
