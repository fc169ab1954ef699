// app/modules/appserver/api/autoresponse/autoresponse.hpp: the auto-response rules (AutoResponse rows):
// list, create, change, delete. Every failure answers before anything is written. After a change the
// auto-responder's trigger cache is reloaded through the handler set with SetRulesChangedHandler.
// Thread: handlers run on workers, any number at once.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "modules/appserver/router.hpp"

namespace zelvora::appserver::api::autoresponse {

void GetResponseController(Request& request, Response& response);
void StoreResponseController(Request& request, Response& response);
void UpdateResponseController(Request& request, Response& response);
void DeleteResponseController(Request& request, Response& response);
// POST "/api/v1/autoresponse/test" {"text": ...}: which rule would answer that text (the auto-responder's own
// matcher over the rules as stored), its answer rendered with sample short codes, and the rules that
// nearly matched with the reason they do not. Nothing is queued or sent; Dialogflow is not asked.
void TestResponseController(Request& request, Response& response);

// The auto-responder registers its trigger-cache reload here (ReloadAutoresponseTriggers); until one is
// set, rule changes reach it at its own next load.
void SetRulesChangedHandler(std::function<void()> handler);

// Field key -> messages; empty when the creation form is valid.
using ValidationErrors = std::map<std::string, std::vector<std::string>>;

// What a JID list may hold besides JIDs: "*" (filters) or the word "sender" (recipients).
enum class JidListKind { kFilter, kRecipient };
// True when every comma-separated, trimmed piece is valid for the kind.
bool ValidJidList(std::string_view list, JidListKind kind);

}  // namespace zelvora::appserver::api::autoresponse
