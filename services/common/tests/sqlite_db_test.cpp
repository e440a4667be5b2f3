/*
 * Uses databases in memory to check that bound values are stored as data, that statements are
 * cached by their SQL text, and that a failed statement is reported through return values.
 */
#include <gtest/gtest.h>

#include "k27/sqlite_db.h"

using namespace k27;

TEST(SqliteDb, BoundTextIsDataNotSql) {
  std::string err;
  auto db = Db::open(":memory:", err);
  ASSERT_TRUE(db) << err;
  ASSERT_TRUE(db->exec("CREATE TABLE t(k TEXT PRIMARY KEY, n INTEGER, x REAL)", err)) << err;
  const std::string hostile = "x'); DROP TABLE t; --";
  ASSERT_TRUE(db->query("INSERT INTO t(k, n, x) VALUES(?1, ?2, ?3)")->bind(1, hostile).bind(2, int64_t{42}).bind(3, 1.5).run());

  auto* q = db->query("SELECT k, n, x FROM t WHERE k = ?1");
  q->bind(1, hostile);
  ASSERT_EQ(q->step(), StepResult::Row);
  EXPECT_EQ(q->text(0), hostile);
  EXPECT_EQ(q->int64(1), 42);
  EXPECT_DOUBLE_EQ(q->real(2), 1.5);
  EXPECT_EQ(q->step(), StepResult::Done);

  // The cached statement comes back reset, with no stale binding.
  auto* again = db->query("SELECT k, n, x FROM t WHERE k = ?1");
  EXPECT_EQ(again, q);
  // The row is still in the table, so Done shows that ?1 is unbound: it reads as NULL, which
  // equals no key.
  EXPECT_EQ(again->step(), StepResult::Done);
}

TEST(SqliteDb, ConstraintViolationIsAnErrorValue) {
  std::string err;
  auto db = Db::open(":memory:", err);
  ASSERT_TRUE(db->exec("CREATE TABLE t(k TEXT PRIMARY KEY)", err));
  EXPECT_TRUE(db->query("INSERT INTO t(k) VALUES(?1)")->bind(1, "a").run());
  // The repeated primary key makes run return false, and last_error then holds the reason.
  EXPECT_FALSE(db->query("INSERT INTO t(k) VALUES(?1)")->bind(1, "a").run());
  EXPECT_FALSE(db->last_error().empty());
}
