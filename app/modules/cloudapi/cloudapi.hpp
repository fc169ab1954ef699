// app/modules/cloudapi/cloudapi.hpp: speaking the WhatsApp Cloud API on top of our own intake and webhooks.
// Callers written for WhatsApp's hosted Cloud API (its client libraries, bots, CRMs) reach this gateway
// with only their base URL changed. This module holds what is Cloud-shaped and nothing else:
//   - errors.hpp: the Cloud API's error object and the codes it uses for each fault;
//   - send_request.hpp: a Cloud send body turned into our structured intake's message (or a mark-read);
//   - webhook.hpp: our inbound messages and delivery states as the Cloud API's webhook posts, signed with
//     X-Hub-Signature-256, and the receiver's verification request;
//   - media_info.hpp: a media-library row as the Cloud API's media object.
// The route group (appserver/api/cloudapi) parses, calls these and answers; nothing below the route knows
// which shape a caller spoke.
// Thread: any (settings reads only).
#pragma once

#include <string>
#include <string_view>

namespace zelvora::cloudapi {

namespace keys {
// The id callers put in "/{version}/{phone-number-id}/..." beside the account's own number in digits.
inline constexpr std::string_view kPhoneNumberId = "cloudapi.phone_number_id";
// A bearer token accepted beside the API key (secret).
inline constexpr std::string_view kAccessToken = "cloudapi.access_token";
// The key of the receivers' X-Hub-Signature-256 (secret).
inline constexpr std::string_view kAppSecret = "cloudapi.app_secret";
// The hub.verify_token of the verification request (secret).
inline constexpr std::string_view kVerifyToken = "cloudapi.verify_token";
// The Cloud-shaped receiver: posts go there when it is set.
inline constexpr std::string_view kWebhookUrl = "cloudapi.webhook_url";
}  // namespace keys

// A setting's text, "" for a key without a row.
std::string Setting(std::string_view key);

// "v" and a Graph API version: one to three digits, optionally "." and one to three digits ("v23.0").
bool IsGraphVersion(std::string_view segment);

// The linked account's number in digits ("" while nothing is linked).
std::string AccountDigits();
// The phone-number id this gateway answers to: the setting when set, else the account's number.
std::string PhoneNumberId();
// True for the account's number in digits or the id setting.
bool IsOurPhoneNumberId(std::string_view id);

// The phone number's own node (GET /{version}/{phone-number-id}, which bots call to check their set-up):
// {"id","display_phone_number","verified_name"} with the account's number and the setting app.name.
std::string PhoneNumberJson();

// True for the API key or the access-token setting (compared in constant time; "" never matches).
bool TokenAccepted(std::string_view bearer);

}  // namespace zelvora::cloudapi
