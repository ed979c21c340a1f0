#pragma once
// The enumerations and request records of the conversation operations. The request
// decoder reads them; the conversation routes and checks give them meaning.

#include <optional>
#include <string>

namespace tolvi::bridge {

enum class Kind { topic, dm };
enum class DiscussionView { posts, thread, unread, unplaced, receipt };
enum class TopicVisibility { public_, private_, unlisted };

struct TopicDiscussionRequest {
  std::string id;
  DiscussionView view = DiscussionView::posts;
  std::optional<std::string> message_id;
  std::optional<std::string> before;
  std::optional<std::string> after;
  std::optional<std::string> key;
  bool operator==(const TopicDiscussionRequest&) const = default;
};

struct PublishTopicRequest {
  std::string id;
  std::string text;
  TopicVisibility visibility = TopicVisibility::public_;
  std::optional<std::string> root_id;
  std::optional<std::string> reply_to;
  std::optional<std::string> mention;
  std::string key;
  bool operator==(const PublishTopicRequest&) const = default;
};

}  // namespace tolvi::bridge
