// Lists read through the memo: unchanged pages give the kept reply, anything else the
// reply that the full listing gives.

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "bridge/catalog.hpp"

namespace tolvi::bridge {
namespace {

using orvak::Json;
using Shared = std::shared_ptr<const Json>;

// The members are the revision, the first path, the local-read flag and the strip-subscription
// flag. Tests that need another key change one of them and keep the rest.
const ListKey kKey{"rev-1", "/v1/dm?limit=100", false, false};

// Page bodies by path, as the runtime would send them; what was asked is recorded.
struct Pages {
  // A vector of pairs rather than a map, so that tests can replace a page by its position:
  // answers[0] is the first page.
  std::vector<std::pair<std::string, ClientResult<BodyText>>> answers;
  std::vector<std::string> asked;

  // The path is recorded before the lookup, so a request that has no scripted answer still counts
  // in asked.
  ClientResult<BodyText> at(const std::string& path) {
    asked.push_back(path);
    for (const auto& [p, answer] : answers)
      if (p == path) return answer;
    // This error appears in no expected result, so a listing that builds a wrong path fails
    // visibly instead of ending early.
    return orvak::err(ClientError{599, "not_scripted"});
  }
};

// Runs one memo listing to its end on an io_context of its own, so callers can stay synchronous.
// The coroutine captures locals by reference, which holds because io.run() returns only once the
// work is finished. The same memo must be passed again for anything to be reused.
ClientResult<Shared> list(CatalogMemo& memo, Pages& pages, const ListKey& key = kKey) {
  // Stays empty if the coroutine ends by an exception, since boost::asio::detached discards it.
  // The check after io.run() turns that into a test failure.
  std::optional<ClientResult<Shared>> out;
  boost::asio::io_context io;
  auto request_page = [&pages](std::string path,
                               bool) -> boost::asio::awaitable<ClientResult<BodyText>> {
    co_return pages.at(path);
  };
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> { out = co_await catalog(request_page, memo, key); },
      boost::asio::detached);
  io.run();
  EXPECT_TRUE(out.has_value());
  return out ? std::move(*out) : orvak::err(ClientError{0, "not_finished"});
}

// has_more follows from whether a next cursor is given, so the two cannot disagree. Ids are the
// prefix and an index: prefix "a" with count 3 gives a0, a1 and a2. Equal arguments give equal
// bytes, which the reuse tests depend on.
std::string body(const std::string& prefix, std::size_t count, std::optional<std::string> next) {
  Json items = Json::array();
  for (std::size_t i = 0; i < count; ++i) items.push_back({{"id", prefix + std::to_string(i)}});
  Json page = {{"items", std::move(items)}, {"has_more", next.has_value()}};
  if (next) page["next_cursor"] = *next;
  return orvak::write_json(page);
}

// Three pages of the list at kKey's path.
Pages three_pages(const std::string& last_prefix = "c") {
  // The cursors chain the pages: the first names n1, the second n2, and the last names none. That
  // makes 100 + 100 + 5 = 205 items. A different last_prefix changes the ids of the last page but
  // not the count.
  const std::string& first = kKey.first_path;
  return Pages{{{first, BodyText(body("a", 100, "n1"))},
                {first + "&cursor=n1", BodyText(body("b", 100, "n2"))},
                {first + "&cursor=n2", BodyText(body(last_prefix, 5, std::nullopt))}},
               {}};
}

// The reply the listing without memo makes of the same pages.
Json full_reply(Pages pages) {
  // The pages are taken by value, so the requests made here are not added to the caller's asked
  // list.
  std::optional<ClientResult<Json>> out;
  boost::asio::io_context io;
  auto request_page = [&pages](std::string path,
                               bool) -> boost::asio::awaitable<ClientResult<Json>> {
    // Starts from the same body text as the memo listing and decodes it here, because this form of
    // catalog() takes parsed pages.
    auto text = pages.at(path);
    if (!text) co_return orvak::err(text.error());
    co_return client::decode_text(*text);
  };
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        out = co_await catalog(request_page, kKey.first_path, kKey.local_read,
                               kKey.strip_subscription);
      },
      boost::asio::detached);
  io.run();
  EXPECT_TRUE(out && out->ok());
  return out && out->ok() ? out->value() : Json();
}

TEST(CatalogMemo, UnchangedPagesGiveTheKeptReply) {
  CatalogMemo memo;
  Pages pages = three_pages();
  auto first = list(memo, pages);
  ASSERT_TRUE(first.ok()) << first.error().code;
  // Compares the documents, while the later comparison of again with first compares the pointers.
  EXPECT_EQ(*first.value(), full_reply(three_pages()));

  // Cleared so that the count below belongs to the second listing alone.
  pages.asked.clear();
  auto again = list(memo, pages);
  ASSERT_TRUE(again.ok()) << again.error().code;
  // The very object kept, and every page still asked for.
  EXPECT_EQ(again.value(), first.value());
  EXPECT_EQ(pages.asked.size(), 3u);
}

// A list longer than the page cap: every page has more, with a fresh cursor.
Pages endless_pages(const std::string& prefix = "p") {
  // The loop makes one page more than the cap. A listing that reads too far then gets a proper
  // answer and is caught by the request count, not by a scripting error.
  Pages pages;
  for (std::size_t i = 0; i <= kCatalogMaxPages; ++i) {
    std::string path = kKey.first_path + (i == 0 ? "" : "&cursor=n" + std::to_string(i));
    // Page i names cursor n(i+1), which is the path of the next entry. The dash keeps ids
    // distinct: without it, item 10 of page 1 and item 0 of page 11 would both be "p110".
    pages.answers.emplace_back(
        path, BodyText(body(prefix + std::to_string(i) + "-", 100, "n" + std::to_string(i + 1))));
  }
  return pages;
}

// Being cut is not a fault: the shortened reply, with has_more left true, is kept and served again
// like a complete one. The cap of pages with 100 items each gives the 2000 items.
TEST(CatalogMemo, AListPastTheCapIsKeptCutAsTheFullListingCutsIt) {
  CatalogMemo memo;
  Pages pages = endless_pages();
  auto first = list(memo, pages);
  ASSERT_TRUE(first.ok()) << first.error().code;
  EXPECT_EQ(*first.value(), full_reply(endless_pages()));
  EXPECT_EQ(first.value()->at("has_more"), true);
  EXPECT_EQ(first.value()->at("items").size(), 2000u);
  EXPECT_EQ(pages.asked.size(), kCatalogMaxPages);

  pages.asked.clear();
  auto again = list(memo, pages);
  ASSERT_TRUE(again.ok()) << again.error().code;
  EXPECT_EQ(again.value(), first.value());
  // Checking a kept list that was cut must also stop at the cap, even though its last page names a
  // further cursor.
  EXPECT_EQ(pages.asked.size(), kCatalogMaxPages);

  // The key, paths and cursors are the same as before and only the ids differ, so nothing but the
  // page bodies can reveal the change.
  Pages changed = endless_pages("q");
  auto other = list(memo, changed);
  ASSERT_TRUE(other.ok()) << other.error().code;
  EXPECT_EQ(*other.value(), full_reply(endless_pages("q")));
  EXPECT_NE(*other.value(), *first.value());
}

TEST(CatalogMemo, AnyChangedPageGivesTheNewFullReply) {
  struct Case {
    std::string name;
    std::size_t page;
    std::string text;
  };
  // The cursors stay as they were, so a change shows in the bodies alone. In the last case a
  // leading space leaves the parsed document equal, yet the reply must be a new object: pages are
  // compared by their bytes, not by their meaning.
  const Case cases[] = {
      {"first page", 0, body("x", 100, "n1")},
      {"middle page", 1, body("b", 99, "n2")},
      {"last page", 2, body("c", 6, std::nullopt)},
      {"same document, other bytes", 2, " " + body("c", 5, std::nullopt)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CatalogMemo memo;
    Pages pages = three_pages();
    auto kept = list(memo, pages);
    ASSERT_TRUE(kept.ok());

    pages.answers[c.page].second = BodyText(c.text);
    auto changed = list(memo, pages);
    ASSERT_TRUE(changed.ok()) << changed.error().code;
    // A comparison of pointers. Contents would not do here, since the case with other bytes gives
    // an equal document.
    EXPECT_NE(changed.value(), kept.value());
    Pages expected = three_pages();
    expected.answers[c.page].second = BodyText(c.text);
    EXPECT_EQ(*changed.value(), full_reply(expected));

    // And the changed list is the one kept now.
    auto again = list(memo, pages);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), changed.value());
  }
}

// The old pages behind n1 and n2 stay in the script, so a listing that followed the kept paths
// would succeed with stale items. The new first page names m1, which must lead to the path to ask
// next.
TEST(CatalogMemo, ANewCursorLeadsToANewPath) {
  CatalogMemo memo;
  Pages pages = three_pages();
  ASSERT_TRUE(list(memo, pages).ok());
  const std::string& first = kKey.first_path;
  pages.answers[0].second = BodyText(body("a", 100, "m1"));
  pages.answers.push_back({first + "&cursor=m1", BodyText(body("z", 1, std::nullopt))});
  pages.asked.clear();
  auto listed = list(memo, pages);
  ASSERT_TRUE(listed.ok()) << listed.error().code;
  // Exactly two requests: nothing is asked at the old cursor's path. The list is then 100 + 1 =
  // 101 items.
  EXPECT_EQ(pages.asked, (std::vector<std::string>{first, first + "&cursor=m1"}));
  EXPECT_EQ(listed.value()->at("items").size(), 101u);
}

// The three keys differ from kKey in one member each, and any such difference must prevent reuse.
// The items carry no subscription, so stripping changes nothing and the replies stay equal in
// content while being separate objects.
TEST(CatalogMemo, OtherSessionPathOrReadDoesNotReuse) {
  const ListKey other_session{"rev-2", kKey.first_path, false, false};
  const ListKey other_read{kKey.revision, kKey.first_path, true, false};
  const ListKey other_strip{kKey.revision, kKey.first_path, false, true};
  for (const ListKey& key : {other_session, other_read, other_strip}) {
    CatalogMemo memo;
    Pages pages = three_pages();
    auto kept = list(memo, pages);
    ASSERT_TRUE(kept.ok());
    auto other = list(memo, pages, key);
    ASSERT_TRUE(other.ok());
    EXPECT_NE(other.value(), kept.value());
    EXPECT_EQ(*other.value(), *kept.value());
  }

  // Another path: the pages are its own, the kept list of the first is not looked at.
  CatalogMemo memo;
  Pages pages = three_pages();
  ASSERT_TRUE(list(memo, pages).ok());
  const ListKey friends{kKey.revision, "/v1/friends?limit=100", false, false};
  // Only the friends path is scripted, so a request for a page of the first list would end in the
  // 599 error.
  Pages their{{{friends.first_path, BodyText(body("f", 2, std::nullopt))}}, {}};
  auto listed = list(memo, their, friends);
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed.value()->at("items").size(), 2u);
  EXPECT_EQ(their.asked, std::vector<std::string>{friends.first_path});
}

// A failed listing must neither be remembered nor disturb what the memo already holds. Both are
// tried for errors passed on from the runtime and for pages that the listing itself refuses.
TEST(CatalogMemo, FaultsAreNotKept) {
  struct Case {
    std::string name;
    std::size_t page;
    ClientResult<BodyText> answer;
    ClientError error;
  };
  // Errors of the runtime come through unchanged, while unusable pages become 502
  // "invalid_response". In "id again" the last page holds a0, which the first page already listed.
  const Case cases[] = {
      {"runtime error", 1, orvak::err(ClientError{503, "daemon_unavailable"}),
       ClientError{503, "daemon_unavailable"}},
      {"session changed", 0, orvak::err(ClientError{401, "session_changed"}),
       ClientError{401, "session_changed"}},
      {"no document", 2, BodyText("{\"items\""), ClientError{502, "invalid_response"}},
      {"no content", 2, BodyText(), ClientError{502, "invalid_response"}},
      {"id again", 2, BodyText(body("a", 1, std::nullopt)), ClientError{502, "invalid_response"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Refused the first time, and the second time too though the memo held the list.
    for (bool kept_before : {false, true}) {
      CatalogMemo memo;
      Pages good = three_pages();
      Shared before;
      if (kept_before) before = list(memo, good).value();
      Pages pages = three_pages();
      pages.answers[c.page].second = c.answer;
      for (int round = 0; round < 2; ++round) {
        auto listed = list(memo, pages);
        ASSERT_FALSE(listed.ok());
        EXPECT_EQ(listed.error(), c.error);
      }
      // The good pages again: a list kept before is still good, else a new one is read.
      auto after = list(memo, good);
      ASSERT_TRUE(after.ok());
      // The good pages match the kept bytes, so the same object must come back: the two failed
      // rounds neither replaced nor dropped it. Without an earlier list there is no object to
      // compare with.
      if (kept_before) {
        EXPECT_EQ(after.value(), before);
      }
    }
  }
}

TEST(CatalogMemo, KeepsAFewListsOfOneSessionWithinItsBudget) {
  CatalogMemo memo;
  auto keep = [&](std::string revision, std::string path, std::size_t bytes) {
    // A null document is enough as the reply, since this test only asks whether a list is found.
    // The size comes from the page body, made of the given number of bytes.
    KeptList list{ListKey{std::move(revision), std::move(path), false, false},
                  {{"/p", std::string(bytes, 'x')}},
                  std::make_shared<const Json>(nullptr),
                  0};
    memo.keep(std::move(list));
  };
  auto has = [&](std::string revision, std::string path) {
    // A lookup also counts as a use of the list, so asking about one can change which goes next.
    return memo.find(ListKey{std::move(revision), std::move(path), false, false}) != nullptr;
  };
  // One list more than the memo holds, so the oldest, "/v1/0", has to make room.
  for (std::size_t i = 0; i < CatalogMemo::kKept + 1; ++i)
    keep("r1", "/v1/" + std::to_string(i), 1);
  EXPECT_FALSE(has("r1", "/v1/0"));
  for (std::size_t i = 1; i <= CatalogMemo::kKept; ++i)
    EXPECT_TRUE(has("r1", "/v1/" + std::to_string(i)));

  keep("r2", "/v1/a", 1);
  EXPECT_FALSE(has("r1", "/v1/1"));
  EXPECT_TRUE(has("r2", "/v1/a"));

  // Its body and its path "/p" fill the budget alone.
  keep("r2", "/v1/big", CatalogMemo::kBudget - 2);
  // The small list takes 3 bytes, its body of 1 and its path "/p" of 2, and no longer fits beside
  // one that uses the whole budget.
  EXPECT_FALSE(has("r2", "/v1/a"));
  EXPECT_TRUE(has("r2", "/v1/big"));
  // A list that exceeds the budget by itself is not kept at all.
  keep("r2", "/v1/huge", CatalogMemo::kBudget + 1);
  EXPECT_FALSE(has("r2", "/v1/huge"));
}

TEST(CatalogMemo, TheListServedOftenestGoesLast) {
  CatalogMemo memo;
  // Puts a small list straight into the memo without a listing. It shares kKey's revision, so it
  // competes for the same places.
  auto keep_other = [&](std::size_t i) {
    memo.keep(KeptList{ListKey{kKey.revision, "/v1/other" + std::to_string(i), false, false},
                       {{"/p", "x"}},
                       std::make_shared<const Json>(nullptr),
                       0});
  };
  Pages pages = three_pages();
  auto first = list(memo, pages);
  ASSERT_TRUE(first.ok()) << first.error().code;
  // Every refresh serves it unchanged between lists read once each, more of them in all
  // than the memo keeps: it is the most recently used each time one more comes.
  for (std::size_t i = 0; i < 3 * CatalogMemo::kKept; ++i) {
    keep_other(i);
    auto again = list(memo, pages);
    ASSERT_TRUE(again.ok()) << again.error().code;
    EXPECT_EQ(again.value(), first.value()) << "evicted before list " << i;
  }
  // The one least recently used goes first.
  for (std::size_t i = 0; i + 1 < CatalogMemo::kKept; ++i) keep_other(100 + i);
  // This lookup is itself a use and must come before the next keep: it makes kKey's list the most
  // recent, so that other100 is the one evicted below. Without it kKey's list would go instead.
  EXPECT_NE(memo.find(kKey), nullptr);
  keep_other(200);
  EXPECT_EQ(memo.find(ListKey{kKey.revision, "/v1/other100", false, false}), nullptr);
  EXPECT_NE(memo.find(ListKey{kKey.revision, "/v1/other101", false, false}), nullptr);
}

// The threads share the memo and constant keys, while pages and io_context belong to each listing.
// Half of the eight use kKey and half the local-read key, so lists are replaced under both keys
// while others are being checked.
TEST(CatalogMemoConcurrency, ThreadsListingTogetherAllGetTheList) {
  CatalogMemo memo;
  const Json expected = full_reply(three_pages());
  const ListKey keys[] = {kKey, ListKey{kKey.revision, kKey.first_path, true, false}};
  std::vector<std::thread> threads;
  // Sized before the threads start and written at one index per thread, so no lock is needed.
  // std::vector<bool> would not do, since it may pack neighbouring elements into one byte.
  std::vector<int> right(8, 0);
  for (std::size_t t = 0; t < right.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        // Every other round a changed last page, so that lists are kept while others read.
        Pages pages = three_pages(i % 2 == 0 ? "c" : "d");
        auto listed = list(memo, pages, keys[t % 2]);
        // Both variants have 100 + 100 + 5 items, so 205 is right in either round. Results are
        // counted here and judged after the join.
        if (listed.ok() && listed.value()->at("items").size() == 205) ++right[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int count : right) EXPECT_EQ(count, 20);
  // Each thread ends on the "d" variant, at i = 19. Asking for the "c" pages now must still give
  // their own reply, whatever list was left in the memo.
  Pages pages = three_pages();
  EXPECT_EQ(*list(memo, pages).value(), expected);
}

}  // namespace
}  // namespace tolvi::bridge
