// tests/unit/intake/delivery_queue_test.cpp: a queued delivery and its metadata land together or not at all,
// on SQLite and MySQL; concurrent requests share commits and each gets exactly its own rows.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "model/model.hpp"
#include "modules/intake/delivery_queue.hpp"
#include "modules/orm/orm.hpp"
#include "support/db_fixture.hpp"

namespace intake = zelvora::intake;
namespace orm = zelvora::orm;
namespace model = zelvora::model;
using zelvora::testing::Backend;

namespace {

// Calls the delivery queue directly on a freshly migrated database, without HTTP. QueueDelivery
// writes one delivery with its metadata, while CommitRequest takes a whole request of deliveries,
// metadata and registrations and is also called from many threads at once. The tests read the
// tables back through the orm to see that ids, metadata and registrations belong together. To
// provoke a failure they drop the metadata table and then expect the other tables to be empty.
class DeliveryQueue : public zelvora::testing::DatabaseFixture {
 protected:
  void SetUp() override {
    DatabaseFixture::SetUp();
    // A skip raised in the base SetUp returns from that function only, so without this check the
    // lines below would still try to open the database.
    if (IsSkipped()) return;
    LoadConfig();
    OpenAndMigrate();
  }
  static intake::NewDelivery Text(std::string jid) {
    intake::NewDelivery d;
    d.sid = "5f0c6a4e-1111-4222-8333-444455556666";
    d.jid = std::move(jid);
    d.message_type = "text";
    // The outer spaces are there to show that the queue stores the text untrimmed.
    d.content = " hello ";
    // 2030-01-01 08:00:00 UTC, which the first test also expects in the send_after column.
    d.send_after_unix = 1893484800;
    return d;
  }
};

TEST_P(DeliveryQueue, WritesAPendingRowWithDefaultsAndItsMetadata) {
  const std::vector<intake::DeliveryMeta> meta{{"quote", "ABC", "string"}, {"has_var", "true", "bool"}};
  auto id = intake::QueueDelivery(Text("6281234567890@s.whatsapp.net"), meta);
  ASSERT_TRUE(id.ok()) << id.error().text;
  auto row = orm::FindById(model::kMessageDelivery, *id);
  ASSERT_TRUE(row.ok() && row->has_value());
  const orm::Row& r = **row;
  EXPECT_EQ(r.TextOf("delivery_status"), "pending");
  EXPECT_EQ(r.TextOf("content"), " hello ");
  // Text() sets none of rel_id, holder_id, priority and is_group, so these values come from the
  // defaults.
  EXPECT_EQ(r.IntOf("rel_id"), 1);
  EXPECT_EQ(r.IntOf("holder_id"), 1);
  EXPECT_EQ(r.IntOf("priority"), 50);
  EXPECT_EQ(r.IntOf("is_group"), 0);
  EXPECT_EQ(r.IntOf("send_after_unix"), 1893484800);
  EXPECT_EQ(orm::FormatDbTime(*r.TimeOf("send_after")), "2030-01-01 08:00:00");
  // In the metadata table rel_id holds the id of the delivery, unlike the delivery's own rel_id,
  // which was 1 above.
  auto metas = orm::FindWhere(model::kMetadata, {{"rel_id", orm::Int(static_cast<std::int64_t>(*id))}});
  ASSERT_TRUE(metas.ok());
  ASSERT_EQ(metas->size(), 2u);
  EXPECT_EQ((*metas)[0].TextOf("meta_type"), "delivery");
  EXPECT_EQ((*metas)[0].TextOf("meta_key"), "quote");
  EXPECT_EQ((*metas)[1].TextOf("data_type"), "bool");
}

// The metadata table vanishing between the two inserts stands in for a crash or a refused child row: the
// delivery must not stay behind without the metadata that changes what is sent.
TEST_P(DeliveryQueue, MetadataFailureLeavesNoDelivery) {
  ASSERT_TRUE(orm::Exec("DROP TABLE " + orm::QuoteName(orm::TableName(model::kMetadata))).ok());
  auto id = intake::QueueDelivery(Text("6281234567890@s.whatsapp.net"), {{"quote", "ABC", "string"}});
  EXPECT_FALSE(id.ok());
  EXPECT_EQ(*orm::Count(model::kMessageDelivery), 0);
}

// A request of `deliveries` rows to distinct numbers, each with one metadata row and a registration.
intake::WriteRequest Request(int client, int serial, int deliveries) {
  intake::WriteRequest request;
  for (int i = 0; i < deliveries; ++i) {
    const std::string tag = std::to_string(client) + "-" + std::to_string(serial) + "-" + std::to_string(i);
    intake::NewDelivery d;
    d.sid = "sid-" + tag;
    d.jid = "62812" + std::to_string(client * 100000 + serial * 10 + i) + "@s.whatsapp.net";
    d.message_type = "text";
    d.content = tag;
    // The tag goes into the sid, the content and the metadata alike, so a row mixed up between
    // requests can be recognised.
    request.deliveries.push_back({d, {{"context_id", tag, "string"}}});
    request.registrations.push_back({d.jid, tag});
  }
  return request;
}

TEST_P(DeliveryQueue, ConcurrentRequestsAreAllCommittedWithTheirOwnIds) {
  constexpr int kClients = 12, kRequests = 15, kRows = 3;
  // Sized before the threads start and not resized afterwards. Each thread touches only its own
  // slot, so no lock is needed.
  std::vector<std::vector<std::pair<std::string, std::uint64_t>>> written(kClients);  // sid, id
  std::vector<std::string> errors(kClients);
  {
    // A jthread joins when destroyed, so the end of this block waits for the clients before the
    // results are read.
    std::vector<std::jthread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        for (int r = 0; r < kRequests; ++r) {
          const auto request = Request(c, r, kRows);
          auto ids = intake::CommitRequest(request);
          if (!ids) {
            // Kept for the main thread, because an ASSERT in here would leave only the lambda and
            // the test would go on.
            errors[c] = ids.error().text;
            return;
          }
          // The ids are expected in the order of request.deliveries.
          for (int i = 0; i < kRows; ++i)
            written[c].emplace_back(request.deliveries[i].delivery.sid, (*ids)[i]);
        }
      });
    }
  }
  std::set<std::uint64_t> ids;
  for (int c = 0; c < kClients; ++c) {
    ASSERT_EQ(errors[c], "") << "client " << c;
    for (const auto& [sid, id] : written[c]) {
      ids.insert(id);
      // Each answer names the row that holds that request's own content, with its own metadata.
      auto row = orm::FindById(model::kMessageDelivery, id);
      ASSERT_TRUE(row.ok() && row->has_value());
      EXPECT_EQ((**row).TextOf("sid"), sid);
      auto meta = orm::FindWhere(model::kMetadata, {{"rel_id", orm::Int(static_cast<std::int64_t>(id))}});
      ASSERT_TRUE(meta.ok());
      ASSERT_EQ(meta->size(), 1u);
      EXPECT_EQ("sid-" + (*meta)[0].TextOf("value"), sid);
    }
  }
  // 12 * 15 * 3 = 540. Since ids is a set, an id handed out twice would make it smaller.
  constexpr int kTotal = kClients * kRequests * kRows;
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kTotal));
  EXPECT_EQ(*orm::Count(model::kMessageDelivery), kTotal);
  EXPECT_EQ(*orm::Count(model::kMetadata), kTotal);
  EXPECT_EQ(*orm::Count(model::kRecipient), kTotal);
}

TEST_P(DeliveryQueue, AFailingCommitAnswersEveryWaitingRequestWithAnErrorAndWritesNothing) {
  ASSERT_TRUE(orm::Exec("DROP TABLE " + orm::QuoteName(orm::TableName(model::kMetadata))).ok());
  constexpr int kClients = 8;
  // Ints rather than bools: vector<bool> packs its elements into shared bytes, so threads writing
  // neighbouring slots would race.
  std::vector<int> failed(kClients, 0);
  {
    std::vector<std::jthread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        for (int r = 0; r < 5; ++r) failed[c] += intake::CommitRequest(Request(c, r, 2)).ok() ? 0 : 1;
      });
    }
  }
  for (int c = 0; c < kClients; ++c) EXPECT_EQ(failed[c], 5) << "client " << c;
  EXPECT_EQ(*orm::Count(model::kMessageDelivery), 0);
  // Registrations belong to the same unit of work, so they must vanish with the failed deliveries.
  EXPECT_EQ(*orm::Count(model::kRecipient), 0);
}

TEST_P(DeliveryQueue, ARecipientNamedTwiceIsRegisteredOnceWithTheLastText) {
  // Registers two recipients, the first with the text 1-1-0. The extra entry names that first one
  // again, so there are still two rows and latest replaces 1-1-0.
  intake::WriteRequest request = Request(1, 1, 2);
  request.registrations.push_back({request.deliveries[0].delivery.jid, "latest"});
  ASSERT_TRUE(intake::CommitRequest(request).ok());
  EXPECT_EQ(*orm::Count(model::kRecipient), 2);
  auto row = orm::FindFirst(model::kRecipient, {{"jid", orm::Text(request.deliveries[0].delivery.jid)}});
  ASSERT_TRUE(row.ok() && row->has_value());
  EXPECT_EQ((**row).TextOf("preview"), "latest");
}

// Atomicity and shared commits depend on the database, so the tests run on both backends.
INSTANTIATE_TEST_SUITE_P(Backends, DeliveryQueue, ::testing::Values(Backend::kSqlite, Backend::kMysql),
                         zelvora::testing::BackendName);

}  // namespace
