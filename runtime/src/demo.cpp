/*
 * Fills a workspace with sample people, devices, agents, topics and direct messages, nearly all of
 * it through one Seeder. The order follows the ids: a seeder call returns the id of what it made,
 * and later calls need it, so people and devices come before agents, agents before the topics they
 * join, and a message before its replies. Times are offsets from a single reading of the clock,
 * and each conversation is filled oldest message first. The last step bypasses the Seeder and
 * updates the local model's row directly.
 */
#include "demo.hpp"

#include <array>

#include "clock.hpp"
#include "seed.hpp"

namespace orvak::runtime {

namespace {

// Milliseconds, in 64 bits because the products below need them: 30 * kDay is 2,592,000,000, more
// than a 32-bit int holds.
constexpr std::int64_t kMinute = 60 * 1000;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;

// One message of the planning topic. The author is an index and not an id, since ids exist only
// once the seeder has created the people and agents.
struct Line {
  // From 0 to 4, the five entries of speakers in fill_demo_workspace; the lookup there does no
  // bounds check.
  int author;  // index into the topic's speakers
  // Never null: the text is assigned to a string. The size of the array below must therefore equal
  // the number of its lines, as an entry left out would be filled with a null pointer. Some lines
  // also rest on each other's numbers: 31.2 million rows in 47 minutes give the 11 064 rows/s
  // quoted two lines later.
  const char* text;
};

// The long planning topic: a release being cut over two weeks.
constexpr std::array<Line, 24> kPlanningLines{{
    {1,
     "Morning all. Branch cut for **2.4** is next Thursday. Anything that isn't merged by "
     "Wednesday evening moves to 2.5."},
    {2,
     "Ingest pipeline rewrite is at 80%. The backfill job still needs a dry run against "
     "last month's archive."},
    {0,
     "Thanks. Can we keep the scope list in one place? I'll pin it here:\n\n"
     "1. Streaming ingest (Priya)\n2. Station map clustering (Jonas)\n3. Alert digest "
     "emails (me)\n4. Dependency upgrades"},
    {3,
     "I ran the benchmark suite on the new ingest branch. Median batch latency went from "
     "`412 ms` to `268 ms`; p99 is flat."},
    {1,
     "Nice. Is the p99 flat because of the retry path? That's where we lost time last "
     "release."},
    {3, "Mostly, yes. About 2% of batches hit the retry path and those dominate the tail."},
    {2, "Then I'd rather not touch retries before the cut. Let's note it for 2.5."},
    {0, "Agreed. Jonas, how is clustering looking on small screens?"},
    {1,
     "Fine on phones, a bit dense on the 13\" laptop layout. I'll push a fix for the "
     "label overlap today."},
    {4,
     "Dependency report: 14 direct upgrades available, 2 with breaking changes "
     "(`chrono-tz` and the map tile client). Everything else is patch-level."},
    {0,
     "Let's take the patch-level ones now and leave the two breaking ones for after the "
     "cut."},
    {2,
     "Dry run of the backfill finished: 31.2M rows, no mismatches against the old "
     "pipeline. Took 47 minutes."},
    {1, "That's well within the maintenance window."},
    {3,
     "For the record, the expected throughput was\n\n$$\\frac{31.2 \\times 10^6}{47 "
     "\\times 60} \\approx 11\\,064 \\text{ rows/s}$$\n\nwhich matches what we measured."},
    {0, "Great. I'll draft the release notes tonight."},
    {1, "Clustering fix is merged. Screenshots are in the PR."},
    {2,
     "I've opened the PR for the streaming ingest. It's large, sorry. The review guide is "
     "in the description."},
    {4,
     "I read through the ingest PR. Two things stood out:\n\n- the backpressure limit is "
     "hard-coded to `500`\n- `flush()` swallows the error from the sink"},
    {2, "Good catches. The limit should come from config; fixing both."},
    {0, "Alert digests are in review too. Copy is final, thanks Aiko for the wording."},
    {1, "Staging is green after last night's deploy."},
    {3, "Load test on staging: 3x last month's peak for 20 minutes without errors."},
    {2, "Backfill is scheduled for Wednesday 22:00 UTC."},
    {0, "Thanks everyone. Release notes draft is up for comments."},
}};

}  // namespace

// Nothing is caught here, so an exception from the seeder or from the final statement reaches the
// caller and the steps after it are not run.
void fill_demo_workspace(Db& db, const Workspace& ws) {
  Seeder seed(db, ws);
  // Read once, so that the distances between messages come out exactly as written, however long
  // the filling takes.
  std::int64_t now = now_ms();
  // A larger argument means an earlier time: ago(kDay - 10 * kMinute) lies ten minutes after
  // ago(kDay).
  auto ago = [now](std::int64_t ms) { return now - ms; };
  const std::string& me = ws.owner_id;
  // The sample texts address the owner by this first name, so the two have to change together.
  seed.rename_owner("Mira Lindqvist");

  // People
  std::string jonas = seed.person("Jonas Weber", "friends", "online");
  // The ids of the five friends are kept because they own topics, join them or write messages
  // further down.
  std::string priya = seed.person("Priya Raman", "friends", "online");
  std::string tomas = seed.person("Tomás Álvarez", "friends", "offline");
  std::string aiko = seed.person("Aiko Tanaka", "friends", "online");
  std::string chen = seed.person("陈宇", "friends", "offline");
  // Two contacts still pending, one in each direction. Their ids are dropped, as nothing below
  // refers to them.
  seed.person("Lea Schmidt", "incoming", "offline");
  seed.person("Daniel Okafor", "outgoing", "online");

  // Devices and agents
  std::string laptop = seed.device("Mira's ThinkPad", "online");
  // One device is online and one offline; the agents placed on this one are set offline to match.
  std::string server = seed.device("Build server", "offline");
  AgentSeed atlas_seed;
  atlas_seed.name = "Atlas";
  atlas_seed.description = "Research assistant for the forecast platform";
  atlas_seed.device_id = laptop;
  atlas_seed.managed = true;
  // Expiry lies ahead of now, unlike the message times, so it is added instead of going through
  // ago().
  atlas_seed.expires_at = now + 60 * kDay;
  // The name stands here as well as in the seed's own field, so renaming the agent means changing
  // both.
  atlas_seed.settings = Json{{"name", "Atlas"},
                             {"introduction",
                              "You help the Aurora team with data analysis, benchmarks and "
                              "release planning. Be concise and cite numbers."},
                             {"newMessages", "topic-policy"},
                             {"replyPolicy", "automatic"},
                             {"lazyLoading", false},
                             {"contextMessages", 30}};
  std::string atlas = seed.agent(atlas_seed);
  // The device is passed again and is the one in atlas_seed.device_id. WorkspaceSeed is filled by
  // position and mostly with strings, so two swapped values would still compile.
  seed.agent_workspace(atlas, laptop,
                       WorkspaceSeed{"aurora", "/home/mira/src/aurora", "project", "workspace-read",
                                     "brenlo", "full", true, 3});

  AgentSeed quill_seed;
  quill_seed.name = "Quill";
  quill_seed.description = "Keeps the team handbook and release notes tidy";
  quill_seed.device_id = laptop;
  quill_seed.managed = true;
  // Settings chosen to differ from the first agent's: replies are disabled, loading is lazy and
  // the context is 10 messages where the other has 30.
  quill_seed.settings = Json{{"name", "Quill"},
                             {"introduction", "You edit documentation. Prefer plain words."},
                             {"newMessages", "direct-only"},
                             {"replyPolicy", "disabled"},
                             {"lazyLoading", true},
                             {"contextMessages", 10}};
  std::string quill = seed.agent(quill_seed);
  // On the same device as the first agent's workspace, but with read-only access and another kind
  // of project.
  seed.agent_workspace(quill, laptop,
                       WorkspaceSeed{"handbook", "/home/mira/notes/handbook", "standalone",
                                     "read-only", "codex", "read", true, 1});

  AgentSeed sentry_seed;
  sentry_seed.name = "Sentry";
  sentry_seed.description = "Watches CI and flags flaky tests";
  sentry_seed.device_id = server;
  sentry_seed.status = "offline";
  // Twenty days ahead, against sixty for the first agent, so the demo shows two different expiry
  // dates.
  sentry_seed.expires_at = now + 20 * kDay;
  std::string sentry = seed.agent(sentry_seed);

  AgentSeed scout_seed;
  scout_seed.name = "Scout";
  scout_seed.description = "Old crawler for station metadata";
  scout_seed.device_id = server;
  scout_seed.status = "offline";
  // The second notice in the system room reports this revocation and uses the same age, ten days;
  // keep the two equal.
  scout_seed.revoked_at = ago(10 * kDay);
  seed.agent(scout_seed);

  AgentSeed drafty_seed;
  drafty_seed.name = "Drafty";
  drafty_seed.description = "Experiment from the spring hackathon";
  drafty_seed.device_id = laptop;
  drafty_seed.status = "offline";
  drafty_seed.revoked_at = ago(40 * kDay);
  // Revoked and hidden at once, where the agent before it is revoked but not hidden, so both cases
  // are present.
  drafty_seed.hidden = true;
  seed.agent(drafty_seed);

  AgentSeed ledger_seed;
  ledger_seed.name = "Ledger";
  ledger_seed.description = "Jonas's bookkeeping agent";
  // Owned by a friend and not by the workspace owner, which is why that person has to exist first.
  // It still takes part in the planning topic as speaker 4.
  ledger_seed.owner_id = jonas;
  std::string ledger = seed.agent(ledger_seed);

  // Release planning: private, more than 50 messages, threads and reply requests.
  TopicSeed planning_seed;
  planning_seed.title = "Release 2.4 planning";
  planning_seed.description =
      "Scope, dates and owners for the **2.4** release of the Aurora forecast platform.";
  planning_seed.visibility = "private";
  // One day before the first message, so that no message is older than its topic.
  planning_seed.created_at = ago(14 * kDay);
  Topic planning = seed.topic(planning_seed);
  // The four speakers other than the owner are joined before the loop below posts in their names.
  for (const auto& member : {jonas, priya}) seed.join(planning, "human", member);
  seed.join(planning, "agent", atlas);
  seed.join(planning, "agent", ledger);
  // The order is fixed by Line::author: 0 is the owner, 1 and 2 the two friends joined above, 3
  // and 4 the two agents. Reordering it would put the lines in the wrong mouths.
  std::array<std::pair<std::string, std::string>, 5> speakers{
      {{"human", me}, {"human", jonas}, {"human", priya}, {"agent", atlas}, {"agent", ledger}}};
  std::vector<std::string> planning_ids;
  // Runs on through all three rounds: 72 messages 97 minutes apart take about 4.8 days, so the
  // last is some 8 days old and still older than the requests that follow.
  std::int64_t at = ago(13 * kDay);
  for (int round = 0; round < 3; ++round) {
    // Within a round the indexes 1, 5, 9, 13, 17 and 21 become replies, which makes 18 over the
    // three rounds. Index 0 comes first and stores its id, so there is a message to answer.
    for (std::size_t i = 0; i < kPlanningLines.size(); ++i) {
      const Line& line = kPlanningLines[i];
      Post post;
      post.actor_type = speakers[line.author].first;
      post.actor_id = speakers[line.author].second;
      post.text = line.text;
      // The same 24 lines are used three times; the prefix tells the repeats apart, and the first
      // round goes without one.
      if (round > 0) post.text.insert(0, round == 1 ? "(week 2) " : "(week 3) ");
      // Every fourth line answers the one before it, so threads form.
      if (i % 4 == 1 && !planning_ids.empty())
        post.reply_to = planning_ids[planning_ids.size() - 1];
      post.created_at = at;
      at += 97 * kMinute;
      planning_ids.push_back(seed.post(planning.conv_id, post));
    }
  }
  Post ask_mira;
  ask_mira.actor_id = priya;
  ask_mira.text = "@Mira can you confirm the maintenance window with support before Wednesday?";
  // Type and id together name who is asked to reply. The owner gets three such requests, one each
  // in this topic, the accuracy topic and the onboarding topic, aged 5, 26 and 2 hours.
  ask_mira.request_type = "human";
  ask_mira.request_id = me;
  ask_mira.created_at = ago(5 * kHour);
  std::string window_question = seed.post(planning.conv_id, ask_mira);
  Post ask_atlas;
  ask_atlas.text = "Atlas, can you compare the retry rates of the last three releases?";
  // The same pair aimed at an agent: the type says that the id belongs to an agent and not to a
  // person.
  ask_atlas.request_type = "agent";
  ask_atlas.request_id = atlas;
  ask_atlas.created_at = ago(40 * kMinute);
  std::string retry_question = seed.post(planning.conv_id, ask_atlas);
  // Needs the id of the question, so it can only follow the post. It names the same agent as the
  // request does.
  seed.preparation(planning.conv_id, retry_question, atlas);
  // Posted after both requests, so that neither of them is the newest message of the topic.
  Post late;
  late.actor_id = jonas;
  late.text = "Heads-up: the map tile provider announced an outage window on Thursday 02:00 UTC.";
  late.created_at = ago(20 * kMinute);
  seed.post(planning.conv_id, late);

  // Forecast accuracy: public, linked to GitHub, with math.
  TopicSeed accuracy_seed;
  accuracy_seed.title = "Forecast model accuracy";
  accuracy_seed.description =
      "Tracking error metrics of the temperature model. Issues sync with the "
      "`aurora/forecast` repository.";
  // Owned by a friend. The owner of the workspace is asked a question here but writes nothing.
  accuracy_seed.owner_id = priya;
  accuracy_seed.github_linked = true;
  accuracy_seed.github_writes = true;
  accuracy_seed.created_at = ago(9 * kDay);
  Topic accuracy = seed.topic(accuracy_seed);
  seed.join(accuracy, "human", tomas);
  seed.join(accuracy, "agent", atlas);
  Post metric;
  metric.actor_id = priya;
  metric.title = "Which error metric do we report?";
  // Backslashes are doubled for the C++ literal: "\\sqrt" is stored as "\sqrt", which is what the
  // formula needs.
  metric.text =
      "We currently report MAE. I'd like to switch the dashboard to RMSE:\n\n"
      "$$\\mathrm{RMSE} = \\sqrt{\\frac{1}{n}\\sum_{i=1}^{n}(\\hat{y}_i - y_i)^2}$$\n\n"
      "It punishes the large misses that users actually notice.";
  metric.created_at = ago(8 * kDay);
  // The id is kept because both of the next messages answer this one, which gives a single thread
  // with two replies.
  std::string metric_id = seed.post(accuracy.conv_id, metric);
  Post metric_answer;
  metric_answer.actor_type = "agent";
  metric_answer.actor_id = atlas;
  metric_answer.reply_to = metric_id;
  metric_answer.text =
      "On last month's data: MAE is $1.42\\,^\\circ\\mathrm{C}$, RMSE is "
      "$2.07\\,^\\circ\\mathrm{C}$. The gap comes mostly from coastal stations in spring.";
  // Two hours after the question: the subtraction makes the age smaller and so the time later.
  metric_answer.created_at = ago(8 * kDay - 2 * kHour);
  seed.post(accuracy.conv_id, metric_answer);
  Post tomas_reply;
  tomas_reply.actor_id = tomas;
  tomas_reply.reply_to = metric_id;
  tomas_reply.text = "+1 for RMSE, as long as we keep MAE in the export for continuity.";
  tomas_reply.created_at = ago(7 * kDay);
  seed.post(accuracy.conv_id, tomas_reply);
  // Starts outside the thread, with no reply_to, so the request stands as a message of its own.
  Post bias_q;
  bias_q.actor_id = tomas;
  bias_q.text =
      "Mira, could you check whether the bias correction runs before or after "
      "aggregation? The notebook and the pipeline disagree.";
  bias_q.request_type = "human";
  bias_q.request_id = me;
  bias_q.created_at = ago(26 * kHour);
  seed.post(accuracy.conv_id, bias_q);
  Post issue;
  issue.actor_type = "agent";
  issue.actor_id = atlas;
  issue.text =
      "Opened issue #231 *Coastal stations overestimate spring highs* with the "
      "residual plots attached.";
  // Two names are given and no file is read here.
  issue.attachments = {"residuals-coastal.png", "residuals-inland.png"};
  issue.created_at = ago(3 * kHour);
  seed.post(accuracy.conv_id, issue);
  // Comes after the posts it refers to. Five went in and the mark is 3, so it stops short of the
  // newest; adding or removing posts above calls for another look at this number.
  seed.mark_read(accuracy.conv_id, 3);

  // Onboarding critique: unlisted.
  TopicSeed design_seed;
  design_seed.title = "Design crit: onboarding";
  design_seed.description = "Feedback on the new first-run flow. Screens are in the shared board.";
  design_seed.visibility = "unlisted";
  design_seed.type = "social";
  design_seed.owner_id = aiko;
  // The first message below has the same age, so the topic and its opening post share one moment.
  design_seed.created_at = ago(4 * kDay);
  Topic design = seed.topic(design_seed);
  seed.join(design, "agent", quill);
  Post screens;
  screens.actor_id = aiko;
  screens.text =
      "Step 2 asks for the station list before people know what a station is. "
      "Should we swap steps 2 and 3?";
  screens.created_at = ago(4 * kDay);
  std::string screens_id = seed.post(design.conv_id, screens);
  Post swap;
  // No actor is set, so the author is left to the defaults. The same holds for the other messages
  // in this function that name none.
  swap.reply_to = screens_id;
  swap.text = "Yes, swap them. And the empty state of the map could show a sample region.";
  swap.created_at = ago(4 * kDay - 3 * kHour);
  seed.post(design.conv_id, swap);
  Post copy;
  copy.actor_id = aiko;
  copy.text = "Mira, does *Add your first station* read better than *Connect a station*?";
  // The most recent of the three requests to the owner.
  copy.request_type = "human";
  copy.request_id = me;
  copy.created_at = ago(2 * kHour);
  seed.post(design.conv_id, copy);

  // A closed retrospective.
  TopicSeed retro_seed;
  retro_seed.title = "Q3 retrospective";
  retro_seed.description = "What went well, what didn't, and what we change next quarter.";
  retro_seed.visibility = "private";
  // The topic is closed from the moment it is created and its messages are added afterwards, so
  // the seeder has to go on accepting posts in a closed topic.
  retro_seed.state = "closed";
  retro_seed.owner_id = jonas;
  retro_seed.created_at = ago(30 * kDay);
  Topic retro = seed.topic(retro_seed);
  seed.join(retro, "human", tomas);
  Post went_well;
  went_well.actor_id = jonas;
  went_well.text = "Went well: on-call load halved.\nDidn't: two late scope changes.";
  went_well.created_at = ago(29 * kDay);
  // The answer below, a day later, needs this id.
  std::string went_well_id = seed.post(retro.conv_id, went_well);
  Post retro_answer;
  retro_answer.reply_to = went_well_id;
  retro_answer.text = "Proposal: freeze scope one week before the cut. Closing this topic.";
  retro_answer.created_at = ago(28 * kDay);
  seed.post(retro.conv_id, retro_answer);

  // A public activity topic.
  TopicSeed office_seed;
  office_seed.title = "Office and events";
  office_seed.description = "Lunch, meetups and who is in the office when.";
  office_seed.type = "activity";
  // The topic's owner opens the conversation; the two friends joined below are the other people
  // named in it by id, though just one of them writes.
  office_seed.owner_id = tomas;
  office_seed.created_at = ago(20 * kDay);
  Topic office = seed.topic(office_seed);
  seed.join(office, "human", jonas);
  seed.join(office, "human", aiko);
  Post meetup;
  meetup.actor_id = tomas;
  meetup.text = "Weather data meetup on the 14th, 18:30 at the library. Who's coming?";
  meetup.created_at = ago(2 * kDay);
  // Two answers hang on this message, one an hour later and one a day later.
  std::string meetup_id = seed.post(office.conv_id, meetup);
  Post coming;
  coming.actor_id = aiko;
  coming.reply_to = meetup_id;
  coming.text = "I'm in 🙌";
  coming.created_at = ago(2 * kDay - kHour);
  seed.post(office.conv_id, coming);
  Post quote;
  quote.reply_to = meetup_id;
  quote.text = "Count me in too.";
  quote.created_at = ago(kDay);
  seed.post(office.conv_id, quote);

  // A public topic the owner does not take part in.
  TopicSeed licensing_seed;
  licensing_seed.title = "Open-source licensing questions";
  licensing_seed.description = "Which licences are fine for dependencies, and how we attribute.";
  licensing_seed.owner_id = chen;
  // The friend named as owner_id does own this topic and writes in it; the one who stays out is
  // the owner of the workspace.
  licensing_seed.owner_is_member = false;
  // Neither this topic nor its message is given a time, so both keep the default of their seed
  // types.
  Topic licensing = seed.topic(licensing_seed);
  Post licence;
  licence.actor_id = chen;
  licence.text = "MPL-2.0 dependencies are fine as long as we don't modify their files.";
  seed.post(licensing.conv_id, licence);

  // Direct messages
  std::string with_jonas = seed.dm_with_person(jonas);
  // The flag is true for lines the owner writes. As with the planning lines, the size has to match
  // the number of entries, or a null text would be left at the end.
  const std::array<std::pair<bool, const char*>, 8> jonas_lines{{
      {false, "Do you have ten minutes for the clustering PR today?"},
      {true, "Sure, after standup?"},
      {false, "Perfect. It's mostly CSS, one change in the tile cache."},
      {true,
       "Looked at it. The cache change looks right, but can you add a test for the "
       "eviction order?"},
      {false,
       "Added. Also renamed `bucketize` to `cluster_points`, the old name confused "
       "everyone."},
      {true, "Approved ✅"},
      {false, "Thanks! Lunch on Friday?"},
      {false, "The new place near the station does good ramen."},
  }};
  // Eight messages 35 minutes apart: the last comes 4 hours and 5 minutes after the first and is
  // still well over a day old.
  std::int64_t dm_at = ago(2 * kDay);
  for (const auto& [mine, text] : jonas_lines) {
    Post post;
    // Just the id changes with the side. The type stays at its default, as it does for each
    // message by a person outside the planning loop.
    post.actor_id = mine ? me : jonas;
    post.text = text;
    post.created_at = dm_at;
    dm_at += 35 * kMinute;
    seed.post(with_jonas, post);
  }
  // Six is the number of lines up to the owner's last one; the two after it both come from the
  // friend.
  seed.mark_read(with_jonas, 6);

  // A conversation in Chinese, so the demo also holds messages in a script other than Latin. The
  // messages lie an hour apart, and the middle one leaves its author to the defaults.
  std::string with_chen = seed.dm_with_person(chen);
  Post chen1;
  chen1.actor_id = chen;
  chen1.text = "周四的发布评审我可能会晚到十分钟。";
  chen1.created_at = ago(6 * kHour);
  seed.post(with_chen, chen1);
  Post chen2;
  chen2.text = "没问题，我们先从数据管道开始。";
  chen2.created_at = ago(5 * kHour);
  seed.post(with_chen, chen2);
  Post chen3;
  chen3.actor_id = chen;
  chen3.text = "谢谢！顺便说一下，新的站点地图在手机上看起来很棒。";
  chen3.created_at = ago(4 * kHour);
  seed.post(with_chen, chen3);

  std::string with_atlas = seed.dm_with_agent(atlas);
  Post q1;
  q1.text = "Summarise the retry behaviour of the ingest workers in three bullet points.";
  q1.created_at = ago(kDay);
  // Each question's id is kept so that the agent's answer, two minutes later, can point back to
  // it.
  std::string q1_id = seed.post(with_atlas, q1);
  Post a1;
  a1.actor_type = "agent";
  a1.actor_id = atlas;
  a1.reply_to = q1_id;
  a1.text =
      "- Retries use exponential backoff starting at `200 ms`, capped at `30 s`.\n"
      "- About **2%** of batches retry at least once; 0.1% exhaust all 6 attempts.\n"
      "- Failed batches go to the dead-letter queue and are replayed nightly.";
  // Two minutes after the question, while the next question follows at ten minutes, which keeps
  // the exchange in order.
  a1.created_at = ago(kDay - 2 * kMinute);
  seed.post(with_atlas, a1);
  Post q2;
  q2.text = "What's the expected number of attempts per batch then?";
  q2.created_at = ago(kDay - 10 * kMinute);
  std::string q2_id = seed.post(with_atlas, q2);
  Post a2;
  a2.actor_type = "agent";
  a2.actor_id = atlas;
  a2.reply_to = q2_id;
  // Builds on the earlier answer, which speaks of 2% and 6 attempts: k from 0 to 5 is six terms,
  // and 1 + 0.02 + 0.0004 and so on comes to about 1.0204. Change the figures in both texts or in
  // neither.
  a2.text =
      "With a retry probability of $p = 0.02$ per attempt, the expected number is "
      "$\\sum_{k=0}^{5} p^k \\approx 1.0204$.";
  a2.created_at = ago(kDay - 12 * kMinute);
  seed.post(with_atlas, a2);
  Post q3;
  q3.text = "Can you draft the release notes section about ingest?";
  q3.created_at = ago(15 * kMinute);
  std::string q3_id = seed.post(with_atlas, q3);
  // The last question gets no answer. It is marked as in preparation by the agent instead, as in
  // the planning topic, but here without a reply request on the message.
  seed.preparation(with_atlas, q3_id, atlas);

  // Neither message here sets reply_to, so the answer follows the question by time alone, one hour
  // later.
  std::string with_quill = seed.dm_with_agent(quill);
  Post qq;
  qq.text = "Please tidy the onboarding section of the handbook when you have a moment.";
  qq.created_at = ago(3 * kDay);
  seed.post(with_quill, qq);
  Post qa;
  qa.actor_type = "agent";
  qa.actor_id = quill;
  qa.text = "Done. I shortened the first three paragraphs and moved the glossary to the end.";
  qa.created_at = ago(3 * kDay - kHour);
  seed.post(with_quill, qa);

  std::string system = seed.system_room();
  // The first value is an age and not a time; the loop passes it through ago(). The entries run
  // from oldest to newest, the order in which they are posted.
  const std::array<std::pair<std::int64_t, const char*>, 3> notices{{
      {12 * kDay, "Welcome to TOLVI! Your workspace is ready."},
      {10 * kDay, "The agent **Scout** was revoked and can no longer act for you."},
      {kDay, "New sign-in from **Mira's ThinkPad**."},
  }};
  for (const auto& [when, text] : notices) {
    Post post;
    // The type alone marks the sender; no actor id is given for a notice.
    post.actor_type = "system";
    post.text = text;
    post.created_at = ago(when);
    seed.post(system, post);
  }
  // Three notices went in and the mark is 2, so it stops before the newest, the one about the
  // sign-in.
  seed.mark_read(system, 2);
  (void)sentry;

  // A local model to report on, unless one was set already.
  db.run(
      "UPDATE local_model SET default_model = 'llama3.1:8b', manual_format = 'openai', "
      "manual_base_url = 'http://127.0.0.1:11434/v1', version = version + 1 "
      "WHERE id = 1 AND default_model IS NULL AND manual_format IS NULL");
}

}  // namespace orvak::runtime
