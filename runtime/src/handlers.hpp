#pragma once
// Every route's handler. Each takes the request's context and answers, or throws
// ApiError for a refusal.

#include "api_types.hpp"
#include "context.hpp"

namespace orvak::runtime::handlers {

// Session and sign-in
ApiResponse info(Context& ctx);
ApiResponse device_authorize(Context& ctx);
ApiResponse device_token(Context& ctx);
ApiResponse me(Context& ctx);
ApiResponse wake(Context& ctx);
ApiResponse end_session(Context& ctx);
ApiResponse sync(Context& ctx);
ApiResponse unread(Context& ctx);

// Paged lists
ApiResponse list_topics(Context& ctx);
ApiResponse list_dms(Context& ctx);
ApiResponse list_friends(Context& ctx);
ApiResponse list_connections(Context& ctx);

// Rooms
ApiResponse get_topic(Context& ctx);
ApiResponse topic_history(Context& ctx);
ApiResponse dm_history(Context& ctx);
ApiResponse discussion(Context& ctx);
ApiResponse mentions(Context& ctx);
ApiResponse preparations(Context& ctx);
ApiResponse mark_read(Context& ctx);
ApiResponse start_dm(Context& ctx);
ApiResponse inbox(Context& ctx);

// Posting
ApiResponse post_topic(Context& ctx);
ApiResponse post_dm(Context& ctx);
ApiResponse post_dm_person(Context& ctx);

// Agents on this computer
ApiResponse inspector(Context& ctx);
ApiResponse agent_settings(Context& ctx);
ApiResponse save_agent(Context& ctx);
ApiResponse hide_agent(Context& ctx);
ApiResponse remove_agent(Context& ctx);
ApiResponse workspace_access(Context& ctx);

// Local model
ApiResponse model_report(Context& ctx);
ApiResponse model_save(Context& ctx);
ApiResponse model_check(Context& ctx);
ApiResponse model_catalog(Context& ctx);

}  // namespace orvak::runtime::handlers
