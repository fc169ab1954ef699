// app/modules/appserver/api/api.cpp: see api.hpp. The order below is the matching order.
#include "modules/appserver/api/api.hpp"

#include "modules/appserver/api/adapters/adapters.hpp"
#include "modules/appserver/api/authrouter/authrouter.hpp"
#include "modules/appserver/api/autoresponse/autoresponse.hpp"
#include "modules/appserver/api/campaign/campaign.hpp"
#include "modules/appserver/api/campaign_list/campaign_list.hpp"
#include "modules/appserver/api/chats/chats_routes.hpp"
#include "modules/appserver/api/cloudapi/cloudapi_routes.hpp"
#include "modules/appserver/api/commands/commands.hpp"
#include "modules/appserver/api/delivery/delivery.hpp"
#include "modules/appserver/api/fleet/fleet.hpp"
#include "modules/appserver/api/home/home.hpp"
#include "modules/appserver/api/inbox/inbox_routes.hpp"
#include "modules/appserver/api/media/media.hpp"
#include "modules/appserver/api/message/message.hpp"
#include "modules/appserver/api/messagev2/messagev2.hpp"
#include "modules/appserver/api/remote/remote.hpp"
#include "modules/appserver/api/sender/sender.hpp"
#include "modules/appserver/api/settings/settings.hpp"
#include "modules/appserver/api/threads/threads.hpp"
#include "modules/appserver/api/v2/threads/recipients.hpp"
#include "modules/appserver/api/webhooks/webhooks.hpp"

namespace zelvora::appserver::api {

void SetRouter(Router& router) {
  router.All("/api/", home::GetHomeRoute);
  authrouter::SetRouter(router);
  router.Other("/api/login", home::GetHomeRoute);

  // Message intake, conversations and deliveries.
  router.Post("/api/message", message::Post);
  router.Get("/api/message", message::Get);
  router.Post("/api/v1/messages", messagev2::SendMessage);
  router.Get("/api/v1/messages", threads::GetThreadIndex);
  router.Get("/api/v1/messages/:sid", threads::GetThreadSingle);
  router.Post("/api/v1/messages/:sid/:action", threads::SingleMessageAction);
  router.Delete("/api/v1/messages", message::DeleteMessage);
  router.Other("/api/v1/messages", home::GetHomeRoute);
  router.Get("/api/v1/delivery", delivery::GetDeliveries);
  router.Get("/api/v1/delivery/export", delivery::ExportDeliveries);
  router.Post("/api/v1/message-action/:action", delivery::DoDeliveryActionRoute);

  // Home: device information and the pending link code.
  router.Get("/api/v1/device", home::GetDeviceInfo);
  router.Get("/api/v1/check-waotp", home::GetWaOTPController);

  media::SetApiRouter(router);

  // Auto-response rules.
  router.Get("/api/v1/autoresponse", autoresponse::GetResponseController);
  router.Post("/api/v1/autoresponse", autoresponse::StoreResponseController);
  router.Post("/api/v1/autoresponse/test", autoresponse::TestResponseController);  // before ":id"
  router.Post("/api/v1/autoresponse/:id", autoresponse::UpdateResponseController);
  router.Delete("/api/v1/autoresponse/:id", autoresponse::DeleteResponseController);

  adapters::SetRouter(router);

  // Pairing from the API, engine commands and settings.
  router.Post("/api/remote-access", remote::RequestScanAccess);
  router.Get("/api/v1/remote-scan/:id", remote::GetQRCode);
  router.Post("/api/v1/remote-scan", remote::RequestQRLogin);
  router.Get("/api/v1/otp-link-code", commands::GetOtpCode);
  router.Get("/api/setting", settings::GetSettingIndex);
  router.Post("/api/setting", settings::UpdateSetting);
  router.Post("/api/setting/api-key", settings::UpdateApiKeyController);
  router.Post("/api/setting/login", settings::UpdateLoginController);
  router.Post("/api/v2/setting", settings::UpdateSettingsV2);
  router.Get("/api/v1/webhooks", webhooks::GetWebhookHealth);
  router.Post("/api/v1/webhooks/test", webhooks::TestWebhooks);
  router.Post("/api/v1/webhooks/deliveries/:id/resend", webhooks::ResendWebhookPost);
  router.Post("/api/v1/webhooks/signing-secret", webhooks::RotateSigningSecret);
  router.Get("/api/v1/fleet/accounts", fleet::GetFleetAccounts);
  router.Post("/api/command", commands::CommandListenerController);
  router.Get("/api/feeds", home::GetFeeds);
  router.Other("/api/feeds", home::GetHomeRoute);
  router.Get("/api/ping", home::DoPing);
  router.Get("/api/v2/thread/recipients", v2threads::GetRecipients);
  router.Get("/api/v2/thread/recipients/:id/messages", v2threads::GetRecipientMessages);
  router.Post("/api/v2/thread/recipients/:id/:action", v2threads::RecipientAction);
  inbox::SetRouter(router);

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

  // Engine state and number checks.
  router.Get("/api/device", sender::SenderInfo);
  router.Get("/api/v1/check-number", sender::CheckNumbers);

  // The account's groups, contacts and chats (through the engine, like the number check).
  chats::SetRouter(router);

  // The WhatsApp Cloud API's routes: last, since their version patterns take any two-segment path whose
  // first segment is a Graph API version.
  cloudapi::SetRouter(router);
}

}  // namespace zelvora::appserver::api
