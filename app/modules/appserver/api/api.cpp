// app/modules/appserver/api/api.cpp: see api.hpp. The order below is the matching order.
#include "modules/appserver/api/api.hpp"

#include "modules/appserver/api/adapters/adapters.hpp"
#include "modules/appserver/api/authrouter/authrouter.hpp"
#include "modules/appserver/api/campaign/campaign.hpp"
#include "modules/appserver/api/campaign_list/campaign_list.hpp"
#include "modules/appserver/api/message/message.hpp"
#include "modules/appserver/api/messagev2/messagev2.hpp"

namespace zelvora::appserver::api {

void SetRouter(Router& router) {
  authrouter::SetRouter(router);
  // Message intake (the thread, delivery and other routes between them keep their documented places).
  router.Post("/api/message", message::Post);
  router.Get("/api/message", message::Get);
  router.Post("/api/v1/messages", messagev2::SendMessage);
  router.Delete("/api/v1/messages", message::DeleteMessage);
  adapters::SetRouter(router);
  router.Get("/api/v1/campaign", campaign::GetCampaignIndex);
  router.Get("/api/v1/campaign/:id", campaign::GetCampaignItem);
  router.Post("/api/v1/campaign", campaign::CreateCampaign);
  router.Post("/api/v1/campaign/:id", campaign::UpdateCampaign);
  router.Delete("/api/v1/campaign", campaign::DeleteCampaign);
  router.Post("/api/v1/campaign/:id/action", campaign::ActionCampaign);
  router.Get("/api/v1/campaign-list", campaign_list::GetListIndex);
  router.Get("/api/v1/campaign-list/:id", campaign_list::GetListItem);
  router.Post("/api/v1/campaign-list", campaign_list::CreateList);
  router.Post("/api/v1/campaign-list/:id", campaign_list::UpdateList);
  router.Post("/api/v1/campaign-list/:id/contact/add", campaign_list::CreateContact);
  router.Delete("/api/v1/campaign-list/:id/contact/remove", campaign_list::DeleteContact);
  router.Delete("/api/v1/campaign-list/:id/contact/import", campaign_list::ImportContact);
  router.Delete("/api/v1/campaign-list/:id/contact/export", campaign_list::ExportContact);
  router.Delete("/api/v1/campaign-list", campaign_list::DeleteList);
}

}  // namespace zelvora::appserver::api
