// app/modules/intake/delivery_queue.cpp: the group-commit writer (see delivery_queue.hpp).
#include "modules/intake/delivery_queue.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "model/model.hpp"
#include "modules/logger/console.hpp"
#include "modules/orm/orm.hpp"
#include "modules/utils/recipients.hpp"

namespace zelvora::intake {
namespace {

using Ids = std::vector<std::uint64_t>;

// A request waiting for the writer, and whom to tell once its rows are committed or refused.
struct Pending {
  WriteRequest request;
  Committed done;
};

orm::Values DeliveryValues(const NewDelivery& delivery) {
  // The engine's single user and device.
  constexpr std::int64_t kOwner = 1;
  orm::Values values{{"sid", orm::Text(delivery.sid)},
                     {"rel_id", orm::Int(kOwner)},
                     {"holder_id", orm::Int(kOwner)},
                     {"jid", orm::Text(delivery.jid)},
                     {"message_type", orm::Text(delivery.message_type)},
                     {"content", orm::Text(delivery.content)},
                     {"delivery_status", orm::Text("pending")},
                     {"send_after_unix", orm::Int(delivery.send_after_unix)},
                     {"send_after", orm::Time(std::chrono::seconds(delivery.send_after_unix))}};
  if (delivery.attachment) values.emplace_back("attachment", orm::Text(*delivery.attachment));
  if (delivery.attachment_name) values.emplace_back("attachment_name", orm::Text(*delivery.attachment_name));
  if (delivery.priority) values.emplace_back("priority", orm::Int(*delivery.priority));
  if (delivery.commit_tag) values.emplace_back("commit_tag", orm::Text(*delivery.commit_tag));
  if (delivery.payload) values.emplace_back("payload", orm::Text(*delivery.payload));
  if (delivery.details) values.emplace_back("details", orm::Text(*delivery.details));
  return values;
}

std::size_t RowCount(const WriteRequest& request) {
  std::size_t rows = request.registrations.size();
  for (const auto& queued : request.deliveries) rows += 1 + queued.meta.size();
  return rows;
}

// Writes every request of `group` in the open transaction; `ids` gets each request's delivery ids.
helper::Status WriteGroup(orm::Transaction& tx, const std::vector<const Pending*>& group,
                          std::vector<Ids>& ids) {
  std::vector<orm::Values> deliveries;
  for (const Pending* pending : group) {
    for (const auto& queued : pending->request.deliveries)
      deliveries.push_back(DeliveryValues(queued.delivery));
  }
  auto new_ids = tx.InsertRowsWithIds(model::kMessageDelivery, deliveries, "sid");
  if (!new_ids) return new_ids.error();

  std::vector<orm::Values> meta;
  // Last text per distinct jid, in first-seen order: one upsert row per recipient.
  std::vector<std::string> jids;
  std::map<std::string, std::string> preview_of;
  std::size_t next = 0;
  ids.assign(group.size(), {});
  for (std::size_t g = 0; g < group.size(); ++g) {
    for (const auto& queued : group[g]->request.deliveries) {
      const auto id = static_cast<std::int64_t>((*new_ids)[next++]);
      ids[g].push_back(static_cast<std::uint64_t>(id));
      for (const auto& row : queued.meta) {
        meta.push_back({{"meta_type", orm::Text("delivery")},
                        {"meta_key", orm::Text(row.key)},
                        {"value", orm::Text(row.value)},
                        {"data_type", orm::Text(row.data_type)},
                        {"rel_id", orm::Int(id)}});
      }
    }
    for (const auto& registration : group[g]->request.registrations) {
      if (preview_of.insert_or_assign(registration.jid, registration.text).second) {
        jids.push_back(registration.jid);
      }
    }
  }
  if (!meta.empty()) {
    auto written = tx.InsertRows(model::kMetadata, meta);
    if (!written) return written;
  }
  if (jids.empty()) return {};
  std::vector<orm::Values> recipients;
  recipients.reserve(jids.size());
  for (const auto& jid : jids) recipients.push_back(utils::RegistrationValues(jid, preview_of[jid]));
  return tx.UpsertRows(model::kRecipient, recipients, "jid", utils::RegistrationUpdatedColumns());
}

// One transaction for the whole group; the outcome of each request.
std::vector<helper::Result<Ids>> WriteTogether(const std::vector<const Pending*>& group) {
  std::vector<Ids> ids;
  auto written = orm::WithTransaction([&](orm::Transaction& tx) { return WriteGroup(tx, group, ids); });
  if (!written) return std::vector<helper::Result<Ids>>(group.size(), written.error());
  std::vector<helper::Result<Ids>> out;
  for (auto& request_ids : ids) out.emplace_back(std::move(request_ids));
  return out;
}

std::vector<helper::Result<Ids>> Write(const std::vector<Pending>& pending) {
  std::vector<const Pending*> group;
  for (const Pending& one : pending) group.push_back(&one);
  auto outcomes = WriteTogether(group);
  if (group.size() == 1 || outcomes.front()) return outcomes;
  // One request may be what failed the group: each is tried alone, so only a failing one fails.
  for (std::size_t i = 0; i < group.size(); ++i) outcomes[i] = WriteTogether({group[i]}).front();
  return outcomes;
}

// The requests at the head of the queue, at most kMaxRowsPerCommit rows (always at least one request).
std::vector<Pending> TakeGroup(std::deque<Pending>& queue) {
  std::vector<Pending> group;
  std::size_t rows = 0;
  while (!queue.empty()) {
    const std::size_t more = RowCount(queue.front().request);
    if (!group.empty() && rows + more > kMaxRowsPerCommit) break;
    rows += more;
    group.push_back(std::move(queue.front()));
    queue.pop_front();
  }
  return group;
}

// The one thread that writes. Requests queue while it commits, so the next commit takes all of them.
// It drains the queue before it ends (at process exit), so nothing accepted is dropped.
class Writer {
 public:
  Writer() : thread_([this] { Run(); }) {}
  ~Writer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
  }  // thread_ joins here, after the last group

  void Submit(Pending pending) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(pending));
    }
    wake_.notify_one();
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      // A pause (no request for a while): the time to copy the write-ahead log into the database, off
      // every request's path. An empty queue alone is no pause: under load it is empty after every
      // commit, for as long as the answered clients take to send again.
      if (!wake_.wait_for(lock, kPause, [this] { return stopping_ || !queue_.empty(); })) {
        lock.unlock();
        orm::CheckpointWhenIdle();
        lock.lock();
      }
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      std::vector<Pending> group = TakeGroup(queue_);
      lock.unlock();
      std::vector<helper::Result<Ids>> outcomes;
      try {
        outcomes = Write(group);
      } catch (const std::exception& e) {  // e.g. out of memory while building the statements
        outcomes.assign(group.size(), helper::MakeError("db", e.what()));
      }
      for (std::size_t i = 0; i < group.size(); ++i) {
        if (!outcomes[i]) logger::Log("Queue message failed:", outcomes[i].error().text);
        try {
          group[i].done(std::move(outcomes[i]));
        } catch (const std::exception& e) {  // the writer outlives any one request's answer
          logger::Log("Queue message answer failed:", e.what());
        }
      }
      lock.lock();
    }
  }

  static constexpr std::chrono::milliseconds kPause{20};
  std::mutex mutex_;  // guards: queue_, stopping_
  std::condition_variable wake_;
  std::deque<Pending> queue_;
  bool stopping_ = false;
  std::jthread thread_;  // last: starts after the members it uses
};

Writer& TheWriter() {
  static Writer writer;
  return writer;
}

}  // namespace

void SubmitRequest(WriteRequest request, Committed done) {
  if (request.deliveries.empty() && request.registrations.empty()) return done(Ids{});
  TheWriter().Submit({std::move(request), std::move(done)});
}

helper::Result<std::vector<std::uint64_t>> CommitRequest(const WriteRequest& request) {
  std::promise<helper::Result<Ids>> committed;
  auto outcome = committed.get_future();
  SubmitRequest(request, [&committed](helper::Result<Ids> ids) { committed.set_value(std::move(ids)); });
  return outcome.get();
}

helper::Result<std::uint64_t> QueueDelivery(const NewDelivery& delivery,
                                            const std::vector<DeliveryMeta>& meta) {
  WriteRequest request;
  request.deliveries.push_back({delivery, meta});
  auto ids = CommitRequest(request);
  if (!ids) return ids.error();
  return ids->front();
}

}  // namespace zelvora::intake
