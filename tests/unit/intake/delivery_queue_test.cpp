// tests/unit/intake/delivery_queue_test.cpp: a queued delivery and its metadata land together or not at all,
// on SQLite and MySQL.
#include <gtest/gtest.h>

#include "support/db_fixture.hpp"
#include "model/model.hpp"
#include "modules/appserver/api/message/delivery_queue.hpp"
#include "modules/orm/orm.hpp"

namespace message = zelvora::appserver::api::message;
namespace orm = zelvora::orm;
namespace model = zelvora::model;
using zelvora::testing::Backend;

namespace {

class DeliveryQueue : public zelvora::testing::DatabaseFixture {
 protected:
  void SetUp() override {
    DatabaseFixture::SetUp();
    if (IsSkipped()) return;
    LoadConfig();
    OpenAndMigrate();
  }
  static message::NewDelivery Text(std::string jid) {
    message::NewDelivery d;
    d.sid = "5f0c6a4e-1111-4222-8333-444455556666";
    d.jid = std::move(jid);
    d.message_type = "text";
    d.content = " hello ";
    d.send_after_unix = 1893484800;
    return d;
  }
};

TEST_P(DeliveryQueue, WritesAPendingRowWithDefaultsAndItsMetadata) {
  const std::vector<message::DeliveryMeta> meta{{"quote", "ABC", "string"}, {"has_var", "true", "bool"}};
  auto id = message::QueueDelivery(Text("6281234567890@s.whatsapp.net"), meta);
  ASSERT_TRUE(id.ok()) << id.error().text;
  auto row = orm::FindById(model::kMessageDelivery, *id);
  ASSERT_TRUE(row.ok() && row->has_value());
  const orm::Row& r = **row;
  EXPECT_EQ(r.TextOf("delivery_status"), "pending");
  EXPECT_EQ(r.TextOf("content"), " hello ");
  EXPECT_EQ(r.IntOf("rel_id"), 1);
  EXPECT_EQ(r.IntOf("holder_id"), 1);
  EXPECT_EQ(r.IntOf("priority"), 50);
  EXPECT_EQ(r.IntOf("is_group"), 0);
  EXPECT_EQ(r.IntOf("send_after_unix"), 1893484800);
  EXPECT_EQ(orm::FormatDbTime(*r.TimeOf("send_after")), "2030-01-01 08:00:00");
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
  auto id = message::QueueDelivery(Text("6281234567890@s.whatsapp.net"), {{"quote", "ABC", "string"}});
  EXPECT_FALSE(id.ok());
  EXPECT_EQ(*orm::Count(model::kMessageDelivery), 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, DeliveryQueue, ::testing::Values(Backend::kSqlite, Backend::kMysql),
                         zelvora::testing::BackendName);

}  // namespace
