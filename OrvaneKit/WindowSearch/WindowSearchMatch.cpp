#include "OrvaneKit/WindowSearch/WindowSearchMatch.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <map>

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include "OrvaneKit/Support/Log.h"
#include "OrvaneKit/WindowSearch/ChunkCreator.h"

namespace orvane {

namespace {

// Whether a window shows text of its own, beyond its title and tab titles.
// A title of a word or two resembles odd queries by chance as much as by
// meaning ("zebra spaceship quantum" scores 0.38 against a bare "xterm"), so
// such a window matches by its words only.
bool hasText(const WindowIndexEntry& entry) {
  for (const auto& view : entry.embeddings.views) {
    if (view.kind != EmbeddingView::Kind::title && view.kind != EmbeddingView::Kind::tab) return true;
  }
  return false;
}

// The mean and standard deviation of a non-empty list of scores.
WindowSearchMatch::Evidence::Background background(const std::vector<double>& scores) {
  double sum = 0, squares = 0;
  for (const double score : scores) {
    sum += score;
    squares += score * score;
  }
  const double n = static_cast<double>(scores.size());
  const double mean = sum / n;
  return {mean, std::sqrt(std::max(0.0, squares / n - mean * mean))};
}

}  // namespace

double WindowSearchMatch::semanticMargin(double semantic, const Evidence::Background& background, Rule rule,
                                         double shown) {
  const double lead = std::max(rule.lead, rule.spread * background.spread);
  return semantic - (background.mean + (1 - std::clamp(shown, 0.0, 1.0)) * lead);
}

double WindowSearchMatch::standInMargin(double semantic, const std::vector<double>& standIns, Rule rule) {
  if (standIns.empty()) return semantic;
  return semantic - (standIns[std::min(rule.standInRank, standIns.size() - 1)] + rule.standInLead);
}

double WindowSearchMatch::queryMargin(double semantic, const Evidence::Background& query, Rule rule) {
  return semantic - (query.mean + rule.queryDeviations * query.spread);
}

double WindowSearchMatch::jointMargin(double semantic, const Evidence::Background& window,
                                      const Evidence::Background& query, Rule rule) {
  // A background whose texts all score alike would make any lead infinite.
  constexpr double leastSpread = 1e-3;
  return (semantic - window.mean) / std::max(window.spread, leastSpread) +
         (semantic - query.mean) / std::max(query.spread, leastSpread) - rule.jointDeviations;
}

std::vector<bool> WindowSearchMatch::matches(const std::vector<SearchRanker::ScoredHit>& scored,
                                             const SearchRanker::Weights& weights, const Evidence& evidence,
                                             Rule rule) {
  std::vector<bool> out;
  out.reserve(scored.size());
  for (std::size_t i = 0; i < scored.size(); ++i) {
    const auto& b = scored[i].breakdown;
    // The words shown, before the ranker held any of their score back.
    const double lexical = scored[i].wordsShown.value_or(weights.lexical != 0 ? b.lexical / weights.lexical : 0);
    const bool weighed =
        i < evidence.unrelated.size() && weights.semantic > 0 && hasText(scored[i].hit.entry);
    // The stand-ins and the query's background were scored for the whole
    // query, so they are measured against the whole query's score.
    const double whole = weights.semantic > 0 ? b.semantic / weights.semantic : 0;
    const bool standsOutOfQuery = !evidence.query || queryMargin(whole, *evidence.query, rule) >= 0;
    bool match = b.exact > 0;
    if (!match && lexical > 0 && lexical >= lexicalShare) {
      // Words shown decide, but a window that shows only some of them must
      // also resemble the whole query more than texts about other things
      // do: "where did I park the spaceship" shares only "Park" with a git
      // log's author.
      match = lexical >= 1 - 1e-6 || !weighed || standsOutOfQuery;
    } else if (!match && weighed) {
      // Against the window's background, the words it does not show must
      // stand out, and the more of the query it shows, the less they must.
      double semantic = whole;
      double shown = 0;
      if (i < evidence.restOfQuery.size() && evidence.restOfQuery[i]) {
        semantic = *evidence.restOfQuery[i];
        shown = lexical;
      }
      // Meaning alone decides here, so it must also stand out of both
      // backgrounds together: a query near the window's topic clears each
      // of them by a little.
      const bool standsOutOfBoth =
          !evidence.query || jointMargin(whole, evidence.unrelated[i], *evidence.query, rule) >= 0;
      match = semantic > 0 && semanticMargin(semantic, evidence.unrelated[i], rule, shown) >= 0 &&
              standInMargin(whole, evidence.standIns, rule) >= 0 && standsOutOfQuery && standsOutOfBoth;
    }
    out.push_back(match);
  }
  return out;
}

std::optional<std::size_t> WindowSearchMatch::firstJudgedMatch(const std::vector<bool>& matches) {
  for (std::size_t i = 0; i < std::min(matches.size(), judgedHits); ++i) {
    if (matches[i]) return i;
  }
  return std::nullopt;
}

const std::vector<WindowSearchMatch::StandInWindow>& WindowSearchMatch::standInWindows() {
  static const std::vector<StandInWindow> windows = {
      {"bash", "$ "},
      {"user@host: ~", "user@host:~$ "},
      {"user@host: ~/projects", "user@host:~$ cd projects\nuser@host:~/projects$ ls\napp  notes  scripts\n"},
      {"Terminal", "user@laptop:~$ sudo apt update\n[sudo] password for user:\n"},
      {"journalctl", "Mar 03 09:12:44 host systemd[1]: Started Daily apt download activities.\n"
                     "Mar 03 09:12:45 host NetworkManager[812]: <info> device (wlp2s0): state change\n"
                     "Mar 03 09:13:02 host kernel: usb 1-2: new high-speed USB device number 5\n"},
      {"make", "$ make\ncc -O2 -c main.c -o main.o\ncc -O2 -c util.c -o util.o\ncc main.o util.o -o app\n"},
      {"htop", "  PID USER      PRI  NI  VIRT   RES   SHR S CPU% MEM%\n 2211 user       20   0 1.2G  210M  80M S  3.0  2.6\n"},
      {"vim notes.txt", "Meeting with the landlord about the heating.\nAsk about the deposit.\n~\n~\n"},
      {"README.md", "# Project\n\nA small tool that converts files.\n\n## Install\n\n    make install\n"},
      {"python3", "Python 3.12.3\n>>> import json\n>>> data = json.load(open('config.json'))\n>>> len(data)\n14\n"},
      {"ssh server", "Welcome to Ubuntu 24.04 LTS\nLast login: Mon Mar  2 18:20:11 2026\nadmin@server:~$ uptime\n"},
      {"man ls", "LS(1)  User Commands\nNAME\n  ls - list directory contents\nSYNOPSIS\n  ls [OPTION]... [FILE]...\n"},
      {"letter.txt", "Dear Tom,\nThanks for your message. The weekend was quiet; we went for a walk\n"
                     "along the canal and had lunch at the pub. Hope to see you soon.\nBest, Sara\n"},
      {"list.txt", "- call the bank\n- pick up the parcel\n- book the car service\n- email Jane\n"},
      {"index.js", "const express = require('express');\nconst app = express();\n"
                   "app.get('/', (req, res) => res.send('ok'));\napp.listen(3000);\n"},
      {"git status", "On branch main\nChanges not staged for commit:\n  modified:   src/app.c\n"
                     "Untracked files:\n  notes/\n"},
      {"ls -l", "total 24\ndrwxr-xr-x 2 user user 4096 Mar  2 docs\n-rw-r--r-- 1 user user  812 Mar  2 todo.txt\n"},
      {"chat", "[10:02] sam: are we still on for tonight?\n[10:05] alex: yes, 7 at the usual place\n"},
      {"report.tex", "\\section{Results}\nThe measurements in Table 2 show a steady increase over the period.\n"},
      {"mutt", "  1 N  Mar 02 Alice Brown   Invoice for February\n  2    Mar 01 Support       Your ticket was updated\n"},
      {"nano config.yaml", "server:\n  port: 8080\n  host: 0.0.0.0\nlogging:\n  level: info\n"},
      {"tail -f app.log", "2026-03-02 10:11:02 INFO request handled in 12 ms\n2026-03-02 10:11:03 WARN slow query\n"},
      {"xterm", "$ "},
      {"bc", "bc 1.07.1\n12*7\n84\n"},
  };
  return windows;
}

WindowSearchMatch::Evidence::Background WindowSearchMatch::Reference::background(
    const WindowEmbeddings& embeddings) const {
  // Each view's kind and vector, in order, decide the scores.
  XXH3_state_t state;
  XXH3_INITSTATE(&state);
  XXH3_64bits_reset(&state);
  for (const auto& view : embeddings.views) {
    const auto kind = static_cast<std::int32_t>(view.kind);
    const auto length = static_cast<std::uint64_t>(view.vector.size());
    XXH3_64bits_update(&state, &kind, sizeof kind);
    XXH3_64bits_update(&state, &length, sizeof length);
    XXH3_64bits_update(&state, view.vector.data(), view.vector.size() * sizeof(float));
  }
  const std::uint64_t key = XXH3_64bits_digest(&state);
  {
    std::lock_guard hold(backgrounds.lock);
    if (const auto found = backgrounds.byEmbeddings.find(key); found != backgrounds.byEmbeddings.end()) {
      return found->second;
    }
  }
  std::vector<double> scores;
  for (const auto& vector : unrelated) scores.push_back(embeddings.semanticScore(vector));
  const Evidence::Background found = orvane::background(scores);
  std::lock_guard hold(backgrounds.lock);
  // Windows come and go: the oldest contents are not worth telling apart.
  if (backgrounds.byEmbeddings.size() >= keptBackgrounds) backgrounds.byEmbeddings.clear();
  backgrounds.byEmbeddings.emplace(key, found);
  return found;
}

namespace {

struct ReferenceTexts {
  std::vector<std::string> texts;
  std::vector<ChunkSet> chunkSets;  // the stand-in windows', after the unrelated texts
};

ReferenceTexts referenceTextsAndChunks() {
  static const ChunkCreator chunker;
  ReferenceTexts out;
  out.texts.assign(WindowSearchMatch::unrelatedTexts.begin(), WindowSearchMatch::unrelatedTexts.end());
  for (const auto& window : WindowSearchMatch::standInWindows()) {
    out.chunkSets.push_back(chunker.chunks("XTerm", std::string(window.title), window.text, std::nullopt, {}));
    for (const auto& chunk : out.chunkSets.back()) out.texts.push_back(chunk.text);
  }
  return out;
}

// The reference from one vector per text; empty unless every unrelated text
// and every stand-in window has one.
WindowSearchMatch::Reference assembled(const ReferenceTexts& texts, const std::vector<std::vector<float>>& vectors) {
  if (vectors.size() != texts.texts.size()) return {};
  WindowSearchMatch::Reference reference;
  std::size_t at = 0;
  for (; at < WindowSearchMatch::unrelatedTexts.size(); ++at) {
    if (vectors[at].empty()) return {};
    reference.unrelated.push_back(vectors[at]);
  }
  for (const ChunkSet& chunks : texts.chunkSets) {
    std::vector<EmbeddingView> views;
    for (const auto& chunk : chunks) views.push_back(EmbeddingView{chunk.kind, vectors[at++]});
    WindowEmbeddings embeddings(std::move(views));  // empty vectors dropped
    if (embeddings.isEmpty()) return {};
    reference.standIns.push_back(std::move(embeddings));
  }
  return reference;
}

}  // namespace

std::vector<std::string> WindowSearchMatch::referenceTexts() { return referenceTextsAndChunks().texts; }

WindowSearchMatch::Reference WindowSearchMatch::embedReference(Embedding& embedder, std::stop_token stop,
                                                               const ReferenceVectorFile* saved,
                                                               const ReferenceVectorFile* built) {
  const ReferenceTexts texts = referenceTextsAndChunks();
  std::optional<ReferenceVectorFile::Key> key;
  if (saved || built) {
    if (std::string identity = embedder.identity(); !identity.empty()) {
      key = ReferenceVectorFile::Key::of(std::move(identity), embedder.dimensions(), texts.texts);
    }
  }
  if (key) {
    for (const ReferenceVectorFile* file : {saved, built}) {
      if (!file) continue;
      if (const auto vectors = file->read(*key)) {
        Reference reference = assembled(texts, *vectors);
        if (!reference.isEmpty()) return reference;
      }
    }
  }
  // One batch for every text: the embedder serves a batch on one model
  // instance, far faster than as many single calls.
  const auto vectors = embedder.embed(texts.texts, stop);
  Reference reference = assembled(texts, vectors);
  // A text the model failed on comes back as zeros, and a stopped batch may
  // be cut short: neither is worth keeping for later processes.
  const bool whole = std::none_of(vectors.begin(), vectors.end(), [](const std::vector<float>& vector) {
    return !vector.empty() && std::all_of(vector.begin(), vector.end(), [](float x) { return x == 0.0f; });
  });
  if (key && saved && !reference.isEmpty() && whole && !stop.stop_requested()) {
    if (auto written = saved->write(*key, vectors); !written) {
      // Every later process would fail alike; once is enough to say so.
      static std::atomic<bool> told{false};
      if (!told.exchange(true)) {
        Log::category("windowsearch.match")
            ->warn("the matching rule's reference vectors are not kept: {}", written.error().message);
      }
    }
  }
  return reference;
}

WindowSearchMatch::Evidence WindowSearchMatch::evidence(std::string_view query, std::span<const float> queryVector,
                                                        const std::vector<SearchRanker::ScoredHit>& scored,
                                                        const Reference& reference, Embedding& embedder,
                                                        std::stop_token stop) {
  Evidence evidence;
  if (reference.isEmpty() || queryVector.empty()) return evidence;
  for (const auto& standIn : reference.standIns) evidence.standIns.push_back(standIn.semanticScore(queryVector));
  std::sort(evidence.standIns.begin(), evidence.standIns.end(), std::greater<>());
  // The query's own background: its likeness to each unrelated text.
  std::vector<double> queryScores;
  for (const auto& vector : reference.unrelated) {
    queryScores.push_back(SearchRanker::cosineSimilarity(queryVector, vector));
  }
  evidence.query = background(queryScores);
  for (const auto& hit : scored) evidence.unrelated.push_back(reference.background(hit.hit.entry.embeddings));

  const std::vector<std::string> queryTokens = SearchRanker::tokens(query);
  const std::size_t contentCount = SearchRanker::contentTokens(query).size();
  // The rests are gathered first and embedded together: one pass of the
  // model for all of them rather than one pass each, while the search waits.
  std::map<std::vector<std::string>, std::size_t> rests;  // by the words taken out: which text
  std::vector<std::string> restTexts;
  std::vector<std::optional<std::size_t>> restOf(scored.size());
  for (std::size_t i = 0; i < scored.size(); ++i) {
    const auto& b = scored[i].breakdown;
    if (!(scored[i].wordsShown.value_or(b.lexical) > 0) || b.exact > 0) continue;
    // Whether the shown words are enough on their own, matches() decides
    // from the lexical score; here only the query without them counts.
    const std::vector<std::string> shown = SearchRanker::shownContentTokens(query, scored[i].hit.entry);
    if (shown.empty() || shown.size() == contentCount) continue;
    auto rest = rests.find(shown);
    if (rest == rests.end()) {
      if (rests.size() >= restOfQueryLimit) continue;
      std::string text;
      for (const auto& token : queryTokens) {
        if (std::find(shown.begin(), shown.end(), token) != shown.end()) continue;
        if (!text.empty()) text.push_back(' ');
        text += token;
      }
      rest = rests.emplace(shown, restTexts.size()).first;
      restTexts.push_back(std::move(text));
    }
    restOf[i] = rest->second;
  }
  evidence.restOfQuery.resize(scored.size());
  if (restTexts.empty()) return evidence;
  // Nothing else of the search runs meanwhile.
  const std::vector<std::vector<float>> restVectors = embedder.embedOnSpareCores(restTexts, stop);
  for (std::size_t i = 0; i < scored.size(); ++i) {
    if (!restOf[i] || *restOf[i] >= restVectors.size() || restVectors[*restOf[i]].empty()) continue;
    evidence.restOfQuery[i] = scored[i].hit.entry.embeddings.semanticScore(restVectors[*restOf[i]]);
  }
  return evidence;
}

}  // namespace orvane
