/*
 * Runs GGUF vision-language models on the CPU through llama.cpp and libmtmd. LlamaRuntime fetches
 * the files and loads them into a LlamaContainer that sessions share, while a LlamaSession owns a
 * context and a sampler. A turn is beginTurn, then nextPiece until it gives none, then endTurn;
 * respond runs it in one go and LlamaStream one pull at a time. The session keeps its messages,
 * the text already read and the cache position in step, so that a turn feeds just the new end of
 * the rendered prompt.
 */
#include "OrvaneMLX/LlamaRuntime.h"

#include <llama.h>
#include <mtmd-helper.h>
#include <mtmd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "OrvaneKit/Support/Log.h"
#include "OrvaneMLX/ChatTemplate/ChatTemplate.h"
#include "OrvaneMLX/GGUFSources.h"
#include "OrvaneMLX/ImageResize.h"
#include "OrvaneMLX/KVStateFile.h"
#include "OrvaneMLX/StreamedReply.h"

namespace orvane {
namespace {

// llama.cpp and libmtmd talk a lot on standard error; only their errors are
// worth keeping, in the transport's log.
void quietLog(ggml_log_level level, const char* text, void*) {
  if (level != GGML_LOG_LEVEL_ERROR || text == nullptr) return;
  std::string line(text);
  while (!line.empty() && line.back() == '\n') line.pop_back();
  // Trailing newlines are gone by now, so a message made of newlines alone leaves no empty log
  // entry.
  if (!line.empty()) Log::category("inference.mlx")->warn("llama: {}", line);
}

// Both the vocabulary loader and loadContainer call this before other llama calls. call_once makes
// concurrent first calls wait for one initialisation, and the log callbacks go in first so that
// the backend's own start-up output is filtered too.
void initialiseBackend() {
  static std::once_flag once;
  std::call_once(once, [] {
    llama_log_set(quietLog, nullptr);
    mtmd_helper_log_set(quietLog, nullptr);
    llama_backend_init();
  });
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string lower(std::string text) {
  // The cast to unsigned char matters: tolower is undefined for negative values, which bytes above
  // 127 would be where char is signed.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::optional<std::string> tokenText(const llama_vocab* vocab, llama_token token) {
  // A vocabulary without the requested special token reports LLAMA_TOKEN_NULL, which must not be
  // used to look up text.
  if (token == LLAMA_TOKEN_NULL) return std::nullopt;
  const char* text = llama_vocab_get_text(vocab, token);
  if (!text) return std::nullopt;
  return std::string(text);
}

// The loaded model: weights, projector and tokenizer, shared by every session.
class LlamaContainer final : public VLMContainer {
public:
  ~LlamaContainer() override {
    // The projector context was created on top of the model, so it goes first. Either pointer may
    // still be null when loading stopped half-way.
    if (media) mtmd_free(media);
    if (model) llama_model_free(model);
  }
  llama_model* model = nullptr;
  mtmd_context* media = nullptr;
  std::unique_ptr<VLMTokenizer> tokenizer;
  int threads = 1;
  // The length of each session's context; feed and nextPiece both measure against it.
  int contextTokens = 4096;
  // The projector's encoder is not safe to run from two sessions at once.
  std::mutex mediaLock;
};

struct ChunksDeleter {
  void operator()(mtmd_input_chunks* chunks) const { mtmd_input_chunks_free(chunks); }
};
struct BitmapDeleter {
  void operator()(mtmd_bitmap* bitmap) const { mtmd_bitmap_free(bitmap); }
};
struct BatchDeleter {
  void operator()(llama_batch_ext* batch) const { llama_batch_ext_free(batch); }
};

// Declared ahead because the stream holds a reference to its session. The stream's destructor and
// next are defined below the session, where its members are known.
class LlamaSession;

// A streamed answer: the first pull reads the prompt (the prefill), and every
// pull after generates tokens until something can be handed out, so text
// arrives as it is produced and each tool call once it is complete. The
// completion statistics come last. A stream dropped early still leaves the
// session's conversation matching its cache.
class LlamaStream final : public VLMGenerationStream {
public:
  // Stores the input without touching the session. The session must outlive the stream, and since
  // it holds the state of one turn, a stream has to be finished or dropped before another turn
  // begins.
  LlamaStream(LlamaSession& session, std::string text, std::vector<RGBAImage> images)
      : session_(session), text_(std::move(text)), images_(std::move(images)) {}
  ~LlamaStream() override;
  std::expected<std::optional<VLMGenerationEvent>, LocalRuntimeError> next(std::stop_token stop) override;

private:
  enum class Phase { notStarted, generating, done };

  LlamaSession& session_;
  std::string text_;
  std::vector<RGBAImage> images_;
  Phase phase_ = Phase::notStarted;
  StreamedReply reply_;
  // Events produced but not yet handed out; one piece of text may yield several or none.
  std::deque<VLMGenerationEvent> ready_;
};

class LlamaSession final : public VLMSession {
public:
  // Construction has two steps because start can fail with an error. If it does, the unique_ptr
  // destroys the session and frees what start had already created.
  static std::expected<std::unique_ptr<LlamaSession>, LocalRuntimeError> make(
      std::shared_ptr<LlamaContainer> container, const VLMSessionSettings& settings,
      std::optional<std::vector<nlohmann::json>> tools, std::optional<VLMKVState> restored) {
    std::unique_ptr<LlamaSession> session(new LlamaSession(std::move(container), settings, std::move(tools)));
    if (auto made = session->start(std::move(restored)); !made) return std::unexpected(made.error());
    return session;
  }

  // The context is freed in the body, before the members are destroyed, so container_ still keeps
  // the model alive while its context goes away.
  ~LlamaSession() override {
    if (sampler_) llama_sampler_free(sampler_);
    if (context_) llama_free(context_);
  }

  std::expected<std::string, LocalRuntimeError> respond(std::string_view text, const std::optional<RGBAImage>& image,
                                                        std::stop_token stop) override {
    std::vector<RGBAImage> images;
    if (image) images.push_back(*image);
    auto turn = runTurn(std::string(text), images, stop);
    if (!turn) return std::unexpected(turn.error());
    return turn->text;
  }

  // The prompt is not read here but on the first pull. The stop token given here is unused, since
  // each pull of the stream brings its own.
  std::expected<std::unique_ptr<VLMGenerationStream>, LocalRuntimeError> streamResponse(
      std::string_view text, std::vector<RGBAImage> images, std::stop_token) override {
    return std::make_unique<LlamaStream>(*this, std::string(text), std::move(images));
  }

  // Takes effect when the next prompt is rendered. If the template puts tools near the start, the
  // new prompt no longer begins with the text already read, and beginTurn reads the whole
  // conversation again.
  void setTools(std::optional<std::vector<nlohmann::json>> tools) override { tools_ = std::move(tools); }

  std::expected<void, LocalRuntimeError> saveKVState(const std::filesystem::path& path,
                                                     const std::map<std::string, std::string>& metadata) override {
    // The last token handed out may still be missing from the cache; without this the saved bytes
    // would lack the end of the reply that the saved text contains.
    if (auto read = readUnread(); !read) return read;
    // lastToken_ is also null when the prompt ended in something other than text, and then there
    // is no token to decode again.
    if (nPast_ < 1 || lastToken_ == LLAMA_TOKEN_NULL) {
      return std::unexpected(LocalRuntimeError{"nothing to save: the session has not read any text"});
    }
    // Saved without its last token: a restored state has no logits, so the
    // reader decodes that token again to have something to sample from.
    llama_memory_t memory = llama_get_memory(context_);
    // With nPast_ = 100 the cache holds positions 0 to 99; this removes 99 and the saved state
    // covers 0 to 98.
    if (!llama_memory_seq_rm(memory, 0, nPast_ - 1, -1)) {
      return std::unexpected(LocalRuntimeError{"the KV cache cannot be cut for saving"});
    }
    VLMKVState state;
    state.bytes.resize(llama_state_seq_get_size(context_, 0));
    const std::size_t written = llama_state_seq_get_data(context_, state.bytes.data(), state.bytes.size(), 0);
    // Puts the removed token back before the result of the copy is examined, so a failed copy does
    // not leave this session one token short.
    auto restored = decodeToken(lastToken_, nPast_ - 1);
    if (written == 0) return std::unexpected(LocalRuntimeError{"the KV cache could not be read"});
    if (!restored) return std::unexpected(restored.error());
    // The size asked for beforehand only sized the buffer; the count actually written decides how
    // much is kept.
    state.bytes.resize(written);
    state.metadata = metadata;
    // These four entries are what start needs to resume. They are set after the caller's metadata,
    // so they win over an entry with the same key.
    state.metadata["orvane.messages"] = messages_.dump();
    state.metadata["orvane.text"] = evaluated_;
    state.metadata["orvane.positions"] = std::to_string(nPast_);
    state.metadata["orvane.last_token"] = std::to_string(lastToken_);
    return KVStateFile::write(path, state);
  }

  struct Turn {
    std::string text;
    VLMCompletionInfo info;
  };

  // A whole turn at once.
  std::expected<Turn, LocalRuntimeError> runTurn(const std::string& text, const std::vector<RGBAImage>& images,
                                                 std::stop_token stop) {
    // The pieces themselves are ignored in the loop below, because nextPiece also collects them in
    // turn_.reply.
    if (auto begun = beginTurn(text, images, stop); !begun) return std::unexpected(begun.error());
    while (true) {
      auto piece = nextPiece();
      if (!piece) return std::unexpected(piece.error());
      if (!*piece) break;
    }
    std::string reply = turn_.reply;
    return Turn{std::move(reply), endTurn()};
  }

  // A turn in steps: beginTurn reads the prompt; each nextPiece generates one
  // token and gives its text (empty for a token that prints nothing), none
  // once the reply is over; endTurn records the reply in the conversation and
  // gives the statistics. A failed step ends the turn unrecorded.
  std::expected<void, LocalRuntimeError> beginTurn(const std::string& text, const std::vector<RGBAImage>& images,
                                                   std::stop_token stop) {
    // Stored in the session because the abort callback and the decoding steps read it from there,
    // not from a parameter.
    stop_ = stop;
    std::string content;
    // Images come before the text, one marker each: two images and "compare" give marker, marker,
    // "compare". The tokenizer later pairs markers with bitmaps, so their numbers must agree.
    for (std::size_t i = 0; i < images.size(); ++i) content += mtmd_default_marker();
    content += text;
    messages_.push_back({{"role", "user"}, {"content", content}});
    auto prompt = container_->tokenizer->renderChatTemplate(messages_, tools_, nlohmann::json{{"add_generation_prompt", true}});
    if (!prompt) {
      // The user message is taken back on the failures in this function, so that a retry does not
      // render it twice.
      messages_.erase(messages_.end() - 1);
      return std::unexpected(prompt.error());
    }
    turn_ = TurnState{};
    turn_.started = std::chrono::steady_clock::now();
    // Only what the session has not read yet is fed; when the template
    // rewrites earlier turns, the whole conversation is read again.
    std::string delta;
    std::vector<RGBAImage> deltaImages = images;
    // Compares rendered text, not messages. If 120 characters were read and the new prompt has 180
    // with the same first 120, the last 60 are fed. An empty evaluated_ is a prefix of everything
    // but means nothing was read, so it takes the other branch.
    if (prompt->rfind(evaluated_, 0) == 0 && !evaluated_.empty()) {
      // The held-back token belongs to the previous reply and must occupy its position before the
      // new text follows it.
      if (auto read = readUnread(); !read) {
        messages_.erase(messages_.end() - 1);
        return read;
      }
      delta = prompt->substr(evaluated_.size());
    } else {
      // Only the cells are freed: what they held is never read again.
      llama_memory_clear(llama_get_memory(context_), false);
      // Position, last token and held-back token all describe the cache just cleared. A stale
      // unread_ would later be decoded into the new prompt.
      nPast_ = 0;
      lastToken_ = LLAMA_TOKEN_NULL;
      unread_ = LLAMA_TOKEN_NULL;
      delta = *prompt;
      // The full prompt contains the markers of earlier turns too, so their images have to be
      // supplied again, oldest first and followed by the new ones.
      deltaImages = seenImages_;
      deltaImages.insert(deltaImages.end(), images.begin(), images.end());
    }
    // Taken after readUnread, so the last token of the previous reply is not counted as part of
    // this prompt.
    turn_.promptStart = nPast_;
    if (auto fed = feed(delta, deltaImages); !fed) {
      messages_.erase(messages_.end() - 1);
      return std::unexpected(fed.error());
    }
    // Updated after feed has succeeded, since the prefix test of the next turn relies on this text
    // having been read.
    evaluated_ = *prompt;
    seenImages_.insert(seenImages_.end(), images.begin(), images.end());
    turn_.promptTokens = nPast_ - turn_.promptStart;
    turn_.prefilled = std::chrono::steady_clock::now();
    turn_.open = true;
    // Clears what the samplers may have kept from the previous reply.
    llama_sampler_reset(sampler_);
    return {};
  }

  std::expected<std::optional<std::string>, LocalRuntimeError> nextPiece() {
    if (!turn_.open || turn_.over) return std::optional<std::string>();
    // Checked before sampling, so a limit of 0 gives an empty reply and a limit of 3 ends on the
    // fourth call.
    if (turn_.generated >= settings_.parameters.maxTokens) {
      turn_.over = true;
      return std::optional<std::string>();
    }
    // Closing the turn makes a later endTurn return empty statistics and keeps the stream's
    // destructor from recording the reply.
    auto fail = [&](LocalRuntimeError error) {
      turn_.open = false;
      return std::unexpected(std::move(error));
    };
    if (stop_.stop_requested()) return fail(LocalRuntimeError{"cancelled"});
    // Decoding the previous token yields the logits sampled next. On the first piece nothing is
    // held back and the logits come from the end of the prompt.
    if (auto read = readUnread(); !read) return fail(read.error());
    const llama_vocab* vocab = llama_model_get_vocab(container_->model);
    const llama_token token = llama_sampler_sample(sampler_, context_, -1);
    // The end token is neither added to the reply nor read into the cache. evaluated_ therefore
    // stops at the reply's last text, and the template supplies the closing marker as part of the
    // next prompt.
    if (llama_vocab_is_eog(vocab, token)) {
      turn_.over = true;
      return std::optional<std::string>();
    }
    char piece[256];
    const int32_t n = llama_token_to_piece(vocab, token, piece, sizeof piece, 0, true);
    std::string text = n > 0 ? std::string(piece, static_cast<std::size_t>(n)) : std::string();
    turn_.reply += text;
    ++turn_.generated;
    // The token is handed out first and read back on the next pull (or
    // before the next turn or a save), so the caller does not wait for that
    // decode and the cache still ends up holding the whole exchange.
    unread_ = token;
    // The token just sampled still needs a position: with a context of 4096 and nPast_ = 4095 it
    // takes the last one. Its text is still returned, and the following call reports the end.
    if (nPast_ + 1 >= container_->contextTokens) turn_.over = true;
    return std::optional<std::string>(std::move(text));
  }

  VLMCompletionInfo endTurn() {
    // Harmless to call when no turn is open, as after a failed step.
    if (!turn_.open) return {};
    turn_.open = false;
    // Counts the reply as read although its last token may still be held back; readUnread closes
    // that gap before the cache is used again.
    evaluated_ += turn_.reply;
    messages_.push_back({{"role", "assistant"}, {"content", turn_.reply}});
    const auto finished = std::chrono::steady_clock::now();
    // The two durations split at the end of the prefill: reading the prompt, then generating. In a
    // stream the second one includes the time the caller spent between pulls.
    return VLMCompletionInfo{turn_.promptTokens, turn_.generated,
                             std::chrono::duration<double>(turn_.prefilled - turn_.started).count(),
                             std::chrono::duration<double>(finished - turn_.prefilled).count()};
  }

  bool turnOpen() const { return turn_.open; }
  // Replaces the token of the pull before, so that cancelling the current pull reaches a decode in
  // progress through abortRequested.
  void setStop(std::stop_token stop) { stop_ = std::move(stop); }

private:
  LlamaSession(std::shared_ptr<LlamaContainer> container, const VLMSessionSettings& settings,
               std::optional<std::vector<nlohmann::json>> tools)
      : container_(std::move(container)), settings_(settings), tools_(std::move(tools)) {}

  // llama.cpp calls this while it computes, with the session as data. The session lives behind a
  // unique_ptr, so its address stays valid when the owner is moved.
  static bool abortRequested(void* data) { return static_cast<LlamaSession*>(data)->stop_.stop_requested(); }

  std::expected<void, LocalRuntimeError> start(std::optional<VLMKVState> restored) {
    llama_context_params params = llama_context_default_params();
    params.n_ctx = static_cast<std::uint32_t>(container_->contextTokens);
    // Prompt text is read in batches of this size: with a step of 512, 1000 tokens take two. Steps
    // below 32 are raised to 32.
    params.n_batch = static_cast<std::uint32_t>(std::max(settings_.parameters.prefillStepSize, 32));
    params.n_ubatch = params.n_batch;
    params.n_threads = container_->threads;
    params.n_threads_batch = container_->threads;
    params.no_perf = true;
    context_ = llama_init_from_model(container_->model, params);
    if (!context_) return std::unexpected(LocalRuntimeError{"cannot create a context for the model"});
    llama_set_abort_callback(context_, abortRequested, this);

    llama_sampler_chain_params chain = llama_sampler_chain_default_params();
    chain.no_perf = true;
    sampler_ = llama_sampler_chain_init(chain);
    const auto& p = settings_.parameters;
    // A temperature of 0 or less picks the most likely token and ignores the other sampling
    // settings, so the branch below never divides by zero.
    if (p.temperature <= 0) {
      llama_sampler_chain_add(sampler_, llama_sampler_init_greedy());
    } else {
      // The order of the chain is part of the result: top-k, top-p and min-p cut the candidates
      // before the temperature reshapes what is left, and the final sampler draws from that. A
      // limit that would cut nothing is left out.
      if (p.topK > 0) llama_sampler_chain_add(sampler_, llama_sampler_init_top_k(p.topK));
      if (p.topP < 1.0) llama_sampler_chain_add(sampler_, llama_sampler_init_top_p(static_cast<float>(p.topP), 1));
      if (p.minP > 0) llama_sampler_chain_add(sampler_, llama_sampler_init_min_p(static_cast<float>(p.minP), 1));
      llama_sampler_chain_add(sampler_, llama_sampler_init_temp(static_cast<float>(p.temperature)));
      llama_sampler_chain_add(sampler_, llama_sampler_init_dist(LLAMA_DEFAULT_SEED));
    }

    // A fresh session is complete here; the rest resumes a saved one.
    if (!restored) return {};
    const auto& meta = restored->metadata;
    auto field = [&](const char* key) -> std::optional<std::string> {
      auto found = meta.find(key);
      if (found == meta.end()) return std::nullopt;
      return found->second;
    };
    const auto messages = field("orvane.messages");
    const auto text = field("orvane.text");
    const auto positions = field("orvane.positions");
    const auto last = field("orvane.last_token");
    // A well-formed KV file may come from something else that does not write these entries, and
    // without them the bytes cannot be matched to a conversation.
    if (!messages || !text || !positions || !last) {
      return std::unexpected(LocalRuntimeError{"the KV cache file lacks this runtime's metadata"});
    }
    // Both the JSON parser and the number conversions report bad text by throwing, which this
    // turns into an ordinary error.
    try {
      messages_ = nlohmann::json::parse(*messages);
      nPast_ = std::stoll(*positions);
      lastToken_ = static_cast<llama_token>(std::stol(*last));
    } catch (const std::exception&) {
      return std::unexpected(LocalRuntimeError{"the KV cache file's metadata is damaged"});
    }
    // Numbers that parse may still be out of range. The position must leave room for nPast_ - 1
    // and fit the context, and the token must exist in this model's vocabulary because it is
    // decoded below.
    if (!messages_.is_array() || nPast_ < 1 || nPast_ > container_->contextTokens || lastToken_ < 0 ||
        lastToken_ >= llama_vocab_n_tokens(llama_model_get_vocab(container_->model))) {
      return std::unexpected(LocalRuntimeError{"the KV cache file's metadata is damaged"});
    }
    // Zero is llama.cpp's sign of failure here, for instance for a state made with a different
    // model.
    if (llama_state_seq_set_data(context_, restored->bytes.data(), restored->bytes.size(), 0) == 0) {
      return std::unexpected(LocalRuntimeError{"the KV cache file does not fit this model"});
    }
    evaluated_ = *text;
    // The saved cache ends just before this token: with nPast_ = 100 it goes to position 99.
    // nPast_ already counts it and is not raised. Decoding it also provides logits.
    return decodeToken(lastToken_, nPast_ - 1);
  }

  // Reads the last token handed out into the cache, once.
  std::expected<void, LocalRuntimeError> readUnread() {
    if (unread_ == LLAMA_TOKEN_NULL) return {};
    if (auto decoded = decodeToken(unread_, static_cast<llama_pos>(nPast_)); !decoded) return decoded;
    // The counters move after a successful decode, and unread_ is cleared last, so a token is not
    // counted while its decode has failed.
    ++nPast_;
    lastToken_ = unread_;
    unread_ = LLAMA_TOKEN_NULL;
    return {};
  }

  std::expected<void, LocalRuntimeError> decodeToken(llama_token token, llama_pos position) {
    // A batch with a single token in sequence 0, placed at an explicit position and marked for
    // logits, since the next sample is taken from it.
    std::unique_ptr<llama_batch_ext, BatchDeleter> batch(llama_batch_ext_init(context_));
    const int32_t index = llama_batch_ext_add_token(batch.get(), 0, token);
    if (index < 0) return std::unexpected(LocalRuntimeError{"cannot build a decode batch"});
    llama_batch_ext_set_pos(batch.get(), index, &position);
    llama_batch_ext_set_output_logits(batch.get(), index, true);
    const int32_t result = llama_process(context_, LLAMA_PROCESS_TYPE_DECODE, batch.get());
    // The code 2 means the abort callback stopped the computation. The stop token is asked as
    // well, so a cancelled call reports cancellation, not a decoding error.
    if (result == 2 || stop_.stop_requested()) return std::unexpected(LocalRuntimeError{"cancelled"});
    if (result != 0) return std::unexpected(LocalRuntimeError{fmt::format("decoding failed ({})", result)});
    return {};
  }

  // Turns text with image markers into chunks, checks that they fit and reads them in from nPast_
  // on. On success nPast_ and lastToken_ describe the new end of the cache; empty text changes
  // nothing.
  std::expected<void, LocalRuntimeError> feed(const std::string& text, const std::vector<RGBAImage>& images) {
    if (text.empty()) return {};
    // This vector owns the bitmaps and the next one borrows them in the same order, as the
    // tokenizer wants plain pointers. Both must live until tokenizing is done.
    std::vector<std::unique_ptr<mtmd_bitmap, BitmapDeleter>> bitmaps;
    std::vector<const mtmd_bitmap*> pointers;
    for (const RGBAImage& image : images) {
      // Images are brought to the size in the session's settings whatever their shape. An unusable
      // input or size comes back as an empty image and is refused on the next line.
      const RGBAImage sized = resizedImage(image, settings_.resizeWidth, settings_.resizeHeight);
      if (!sized.isWellFormed()) return std::unexpected(LocalRuntimeError{"the image cannot be prepared"});
      std::vector<unsigned char> rgb;
      rgb.reserve(static_cast<std::size_t>(sized.width) * sized.height * 3);
      for (std::size_t i = 0; i < sized.pixels.size(); i += 4) {
        // The projector's bitmaps have three channels, so alpha is dropped: two pixels shrink from
        // 8 bytes to 6.
        rgb.insert(rgb.end(), {sized.pixels[i], sized.pixels[i + 1], sized.pixels[i + 2]});
      }
      bitmaps.emplace_back(mtmd_bitmap_init(static_cast<std::uint32_t>(sized.width),
                                            static_cast<std::uint32_t>(sized.height), rgb.data()));
      if (!bitmaps.back()) return std::unexpected(LocalRuntimeError{"the image cannot be prepared"});
      pointers.push_back(bitmaps.back().get());
    }
    std::unique_ptr<mtmd_input_chunks, ChunksDeleter> chunks(mtmd_input_chunks_init());
    // The two flags say not to add special tokens, as the template has already written them and
    // the text may start mid-conversation, but to recognise them, so that role markers become
    // single tokens and not plain text.
    mtmd_input_text input{text.c_str(), text.size(), false, true};
    const int32_t tokenized =
        mtmd_tokenize(container_->media, chunks.get(), &input, pointers.data(), pointers.size());
    if (tokenized == 1) return std::unexpected(LocalRuntimeError{"the prompt's image markers do not match its images"});
    if (tokenized != 0) return std::unexpected(LocalRuntimeError{"the image could not be read by the projector"});

    std::size_t tokens = 0;
    for (std::size_t i = 0; i < mtmd_input_chunks_size(chunks.get()); ++i) {
      tokens += mtmd_input_chunk_get_n_tokens(mtmd_input_chunks_get(chunks.get(), i));
    }
    // Room for the longest reply is demanded up front. With a context of 4096, nPast_ = 3000 and
    // maxTokens = 512, a prompt of 584 tokens fits exactly and one of 585 is refused before the
    // cache is touched.
    if (static_cast<std::int64_t>(tokens) + nPast_ + settings_.parameters.maxTokens > container_->contextTokens) {
      return std::unexpected(LocalRuntimeError{
          fmt::format("the conversation needs more than the {} tokens of context", container_->contextTokens)});
    }
    llama_pos next = 0;
    int32_t evaluated = 0;
    {
      // Deferred so that a prompt without images skips the lock and does not wait for another
      // session's encoder.
      std::unique_lock media(container_->mediaLock, std::defer_lock);
      if (!images.empty()) media.lock();
      // The flag before &next asks for logits at the end of the prompt, which the first nextPiece
      // samples from.
      evaluated = mtmd_helper_eval_chunks(container_->media, context_, chunks.get(), static_cast<llama_pos>(nPast_), 0,
                                          static_cast<int32_t>(llama_n_batch(context_)), true, &next);
    }
    // Comes before the result check because an aborted read also returns an error code.
    if (stop_.stop_requested()) return std::unexpected(LocalRuntimeError{"cancelled"});
    if (evaluated != 0) return std::unexpected(LocalRuntimeError{fmt::format("the prompt could not be read ({})", evaluated)});
    // Taken from the helper and not computed as nPast_ plus tokens, since for some models an image
    // advances the position by a different amount than its token count.
    nPast_ = next;
    const mtmd_input_chunk* tail = mtmd_input_chunks_get(chunks.get(), mtmd_input_chunks_size(chunks.get()) - 1);
    // Stays null when the prompt ends in an image, which has no token id; saveKVState then
    // declines to save.
    lastToken_ = LLAMA_TOKEN_NULL;
    if (mtmd_input_chunk_get_type(tail) == MTMD_INPUT_CHUNK_TYPE_TEXT) {
      std::size_t count = 0;
      const llama_token* ids = mtmd_input_chunk_get_tokens_text(tail, &count);
      if (count > 0) lastToken_ = ids[count - 1];
    }
    return {};
  }

  // Shared ownership keeps the weights and projector loaded for as long as a session uses them,
  // even if the caller lets go of the container.
  std::shared_ptr<LlamaContainer> container_;
  VLMSessionSettings settings_;
  std::optional<std::vector<nlohmann::json>> tools_;
  llama_context* context_ = nullptr;
  llama_sampler* sampler_ = nullptr;
  // The conversation as the template sees it. It is rendered in full on each turn, and evaluated_
  // then decides how much of the result is new.
  nlohmann::json messages_ = nlohmann::json::array();
  std::string evaluated_;
  // Images of turns whose prompt was read, in order of their markers; kept in case the
  // conversation has to be read again from the start.
  std::vector<RGBAImage> seenImages_;
  // The next free cache position. A held-back token is not included until readUnread has decoded
  // it.
  std::int64_t nPast_ = 0;
  llama_token lastToken_ = LLAMA_TOKEN_NULL;
  // A token handed out but not yet read into the cache.
  llama_token unread_ = LLAMA_TOKEN_NULL;
  std::stop_token stop_;
  // The turn being generated.
  struct TurnState {
    bool open = false;  // begun and not yet recorded or failed
    bool over = false;  // no more tokens
    std::string reply;
    std::int64_t generated = 0;
    std::int64_t promptStart = 0;
    std::int64_t promptTokens = 0;
    std::chrono::steady_clock::time_point started, prefilled;
  } turn_;
};

LlamaStream::~LlamaStream() {
  // A reply pulled only in part is recorded as far as it went: the cache holds it.
  if (session_.turnOpen()) session_.endTurn();
}

std::expected<std::optional<VLMGenerationEvent>, LocalRuntimeError> LlamaStream::next(std::stop_token stop) {
  // Repeats until an event is ready or the stream is over, because a generated token may produce
  // nothing to hand out yet, such as part of a tool call.
  while (ready_.empty() && phase_ != Phase::done) {
    if (phase_ == Phase::notStarted) {
      if (auto begun = session_.beginTurn(text_, images_, stop); !begun) {
        // A failed start leaves nothing to resume; further pulls give no event.
        phase_ = Phase::done;
        return std::unexpected(begun.error());
      }
      phase_ = Phase::generating;
      continue;
    }
    session_.setStop(stop);
    auto piece = session_.nextPiece();
    if (!piece) {
      phase_ = Phase::done;
      return std::unexpected(piece.error());
    }
    if (*piece) {
      reply_.add(**piece, ready_);
      continue;
    }
    // Flushes what the reply still holds back before the statistics are queued, which keeps the
    // statistics last.
    reply_.finish(ready_);
    ready_.emplace_back(session_.endTurn());
    phase_ = Phase::done;
  }
  // Reached with an empty queue once the stream is done, so pulling past the end is allowed and
  // gives none each time.
  if (ready_.empty()) return std::optional<VLMGenerationEvent>();
  VLMGenerationEvent event = std::move(ready_.front());
  ready_.pop_front();
  return std::optional<VLMGenerationEvent>(std::move(event));
}

// Searches the folder and its subfolders, ignoring case. A name containing "mmproj" marks a
// projector; other .gguf files count as language models. An empty path means no match.
std::filesystem::path firstGGUF(const std::filesystem::path& folder, bool projector) {
  std::vector<std::filesystem::path> found;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = lower(it->path().filename().string());
    if (!endsWith(name, ".gguf")) continue;
    if ((name.find("mmproj") != std::string::npos) == projector) found.push_back(it->path());
  }
  // Directory order is unspecified, so sorting makes the choice repeatable: of model-00002.gguf
  // and model-00001.gguf in one folder, the latter is taken.
  std::sort(found.begin(), found.end());
  return found.empty() ? std::filesystem::path() : found.front();
}

}  // namespace

// Takes over the model, which the destructor frees. An empty template is treated like a missing
// one, so render reports it as such.
GGUFVocabulary::GGUFVocabulary(llama_model* model) : model_(model) {
  if (const char* text = llama_model_chat_template(model_, nullptr); text && *text) chatTemplate_ = text;
}

GGUFVocabulary::~GGUFVocabulary() {
  if (model_) llama_model_free(model_);
}

std::expected<std::unique_ptr<GGUFVocabulary>, std::string> GGUFVocabulary::load(const std::filesystem::path& gguf) {
  initialiseBackend();
  llama_model_params params = llama_model_default_params();
  // Loads the tokenizer data without the weights, which keeps this instance cheap next to the full
  // model loaded by loadContainer.
  params.vocab_only = true;
  params.n_gpu_layers = 0;
  llama_model* model = llama_model_load_from_file(gguf.c_str(), params);
  if (!model) return std::unexpected(fmt::format("cannot read the vocabulary of {}", gguf.string()));
  return std::unique_ptr<GGUFVocabulary>(new GGUFVocabulary(model));
}

std::vector<std::int32_t> GGUFVocabulary::encode(std::string_view text, bool addSpecialTokens) const {
  const llama_vocab* vocab = llama_model_get_vocab(model_);
  // A first guess at the size: 20 bytes of text get 28 slots. If that is too small, llama_tokenize
  // returns the needed count as a negative number and the second call uses exactly that many.
  std::vector<llama_token> tokens(text.size() + 8);
  int32_t n = llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), tokens.data(),
                             static_cast<int32_t>(tokens.size()), addSpecialTokens, true);
  if (n < 0) {
    tokens.resize(static_cast<std::size_t>(-n));
    n = llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), tokens.data(),
                       static_cast<int32_t>(tokens.size()), addSpecialTokens, true);
  }
  // Cuts the buffer to the tokens written; a result that is still negative becomes an empty list.
  tokens.resize(static_cast<std::size_t>(std::max(n, 0)));
  return {tokens.begin(), tokens.end()};
}

std::string GGUFVocabulary::decode(const std::vector<std::int32_t>& tokens, bool skipSpecialTokens) const {
  const llama_vocab* vocab = llama_model_get_vocab(model_);
  // Same scheme as encode with bytes in place of tokens: 10 tokens start with 96 bytes, and a
  // negative result names the size for a second try.
  std::string text(tokens.size() * 8 + 16, '\0');
  int32_t n = llama_detokenize(vocab, tokens.data(), static_cast<int32_t>(tokens.size()), text.data(),
                               static_cast<int32_t>(text.size()), skipSpecialTokens, !skipSpecialTokens);
  if (n < 0) {
    text.resize(static_cast<std::size_t>(-n));
    n = llama_detokenize(vocab, tokens.data(), static_cast<int32_t>(tokens.size()), text.data(),
                         static_cast<int32_t>(text.size()), skipSpecialTokens, !skipSpecialTokens);
  }
  text.resize(static_cast<std::size_t>(std::max(n, 0)));
  return text;
}

std::optional<std::int32_t> GGUFVocabulary::tokenToID(std::string_view token) const {
  const auto ids = encode(token, false);
  // Text that splits into several tokens is not a token itself. Comparing the spelling also
  // rejects a single id whose vocabulary entry is written differently from the given text.
  if (ids.size() != 1 || idToToken(ids[0]) != std::string(token)) return std::nullopt;
  return ids[0];
}

std::optional<std::string> GGUFVocabulary::idToToken(std::int32_t id) const {
  const llama_vocab* vocab = llama_model_get_vocab(model_);
  // Ids may come from outside, so the range is checked before the vocabulary is indexed.
  if (id < 0 || id >= llama_vocab_n_tokens(vocab)) return std::nullopt;
  return tokenText(vocab, id);
}

std::optional<std::string> GGUFVocabulary::bosToken() const {
  const llama_vocab* vocab = llama_model_get_vocab(model_);
  return tokenText(vocab, llama_vocab_bos(vocab));
}

std::optional<std::string> GGUFVocabulary::eosToken() const {
  const llama_vocab* vocab = llama_model_get_vocab(model_);
  return tokenText(vocab, llama_vocab_eos(vocab));
}

std::optional<std::string> GGUFVocabulary::unknownToken() const {
  // The GGUF vocabulary keeps no separate unknown token for the model
  // families served here.
  return std::nullopt;
}

std::expected<std::string, GGUFVocabulary::Error> GGUFVocabulary::render(
    const nlohmann::json& messages, const std::optional<std::vector<nlohmann::json>>& tools,
    const std::optional<nlohmann::json>& additionalContext) const {
  if (!chatTemplate_) return std::unexpected(Error{ErrorKind::missingChatTemplate, "no tokenizer.chat_template"});
  nlohmann::json context = {{"messages", messages},
                            {"bos_token", bosToken().value_or("")},
                            {"eos_token", eosToken().value_or("")}};
  if (tools) context["tools"] = *tools;
  if (additionalContext && additionalContext->is_object()) {
    // Runs last, so an entry here replaces one set above if the keys are equal. This is how
    // add_generation_prompt reaches the template.
    for (const auto& [key, value] : additionalContext->items()) context[key] = value;
  }
  std::string contextText;
  try {
    // Invalid UTF-8 is replaced, not refused. A reply cut off inside a character is then rendered
    // differently from the bytes in evaluated_, and the next turn reads the conversation from the
    // start.
    contextText = context.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(Error{ErrorKind::templateFailed, e.what()});
  }
  char* out = nullptr;
  const int status = orvane_chat_template_render(chatTemplate_->c_str(), contextText.c_str(), &out);
  // On failure the same buffer carries the error message, so it is copied before being freed and
  // before the status is checked.
  std::string text = out ? out : "";
  orvane_chat_template_free(out);
  if (status != 0) return std::unexpected(Error{ErrorKind::templateFailed, text});
  return text;
}

std::vector<std::int32_t> TokenizerBridge::encode(std::string_view text, bool addSpecialTokens) const {
  return upstream_->encode(text, addSpecialTokens);
}
std::string TokenizerBridge::decode(const std::vector<std::int32_t>& tokens, bool skipSpecialTokens) const {
  return upstream_->decode(tokens, skipSpecialTokens);
}
std::optional<std::int32_t> TokenizerBridge::convertTokenToID(std::string_view token) const {
  return upstream_->tokenToID(token);
}
std::optional<std::string> TokenizerBridge::convertIDToToken(std::int32_t id) const { return upstream_->idToToken(id); }
std::optional<std::string> TokenizerBridge::bosToken() const { return upstream_->bosToken(); }
std::optional<std::string> TokenizerBridge::eosToken() const { return upstream_->eosToken(); }
std::optional<std::string> TokenizerBridge::unknownToken() const { return upstream_->unknownToken(); }

std::expected<std::string, LocalRuntimeError> TokenizerBridge::renderChatTemplate(
    const nlohmann::json& messages, const std::optional<std::vector<nlohmann::json>>& tools,
    const std::optional<nlohmann::json>& additionalContext) const {
  auto text = upstream_->render(messages, tools, additionalContext);
  if (!text) {
    // A missing template gets the runtime's fixed error, while other failures pass on the template
    // engine's own message.
    if (text.error().kind == GGUFVocabulary::ErrorKind::missingChatTemplate) {
      return std::unexpected(LlamaRuntime::missingChatTemplate());
    }
    return std::unexpected(LocalRuntimeError{text.error().message});
  }
  return *text;
}

std::expected<std::vector<std::int32_t>, LocalRuntimeError> TokenizerBridge::applyChatTemplate(
    const nlohmann::json& messages, const std::optional<std::vector<nlohmann::json>>& tools,
    const std::optional<nlohmann::json>& additionalContext) const {
  auto text = renderChatTemplate(messages, tools, additionalContext);
  if (!text) return std::unexpected(text.error());
  // The rendered text already spells out its special tokens; adding them again here would double
  // the opening one.
  return upstream_->encode(*text, false);
}

std::expected<std::unique_ptr<VLMTokenizer>, LocalRuntimeError> GGUFTokenizerLoader::load(
    const std::filesystem::path& directory, std::stop_token) {
  // Also insists on a projector being in the folder, although the tokenizer needs just the
  // language model.
  auto files = LlamaRuntime::snapshotFiles(directory);
  if (!files) return std::unexpected(files.error());
  auto vocabulary = GGUFVocabulary::load(files->languageModel);
  if (!vocabulary) return std::unexpected(LocalRuntimeError{vocabulary.error()});
  return std::make_unique<TokenizerBridge>(std::move(*vocabulary));
}

LlamaRuntime::LlamaRuntime(Options options) : options_(options) {
  if (options_.threads <= 0) {
    // hardware_concurrency may return 0 when the count is unknown, which becomes 1; a machine with
    // 16 threads gets 8.
    options_.threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
  }
}

LocalRuntimeError LlamaRuntime::missingChatTemplate() { return {"the model has no chat template"}; }

// Requires both files and reports the language model first when neither is there.
std::expected<LlamaRuntime::SnapshotFiles, LocalRuntimeError> LlamaRuntime::snapshotFiles(
    const std::filesystem::path& folder) {
  SnapshotFiles files{firstGGUF(folder, false), firstGGUF(folder, true)};
  if (files.languageModel.empty()) {
    return std::unexpected(LocalRuntimeError{fmt::format("no language model in {}", folder.string())});
  }
  if (files.projector.empty()) {
    return std::unexpected(LocalRuntimeError{fmt::format("no vision projector in {}", folder.string())});
  }
  return files;
}

std::expected<std::shared_ptr<VLMContainer>, LocalRuntimeError> LlamaRuntime::loadContainer(
    const VLMModelConfiguration& configuration, VLMDownloader& downloader, VLMTokenizerLoader& tokenizerLoader,
    bool useLatest, const VLMProgressHandler& progress, std::stop_token stop) {
  initialiseBackend();
  auto source = GGUFSources::source(configuration.id);
  if (!source) return std::unexpected(source.error());
  auto listing = downloader.listFiles(*source, configuration.revision, stop);
  if (!listing) return std::unexpected(listing.error());
  // The choice is made from the listing before the download, so only these two files are requested
  // and not the whole repository.
  auto choice = GGUFSources::choose(configuration.id, *listing);
  if (!choice) return std::unexpected(choice.error());
  auto folder = downloader.download(*source, configuration.id, configuration.revision,
                                    {choice->languageModel, choice->projector}, useLatest, progress, stop);
  if (!folder) return std::unexpected(folder.error());
  // Loading the weights takes long and does not watch the stop token, so a cancellation during the
  // download is caught here.
  if (stop.stop_requested()) return std::unexpected(LocalRuntimeError{"cancelled"});

  auto tokenizer = tokenizerLoader.load(*folder, stop);
  if (!tokenizer) return std::unexpected(tokenizer.error());
  // A model that cannot render a conversation cannot serve a turn: say so now.
  auto probe = (*tokenizer)->renderChatTemplate(nlohmann::json::array({{{"role", "user"}, {"content", "hi"}}}),
                                                std::nullopt, nlohmann::json{{"add_generation_prompt", true}});
  if (!probe) return std::unexpected(probe.error());

  auto container = std::make_shared<LlamaContainer>();
  container->tokenizer = std::move(*tokenizer);
  container->threads = options_.threads;
  container->contextTokens = options_.contextTokens;
  // Uses the chosen names and not a search of the folder, which may hold other models from earlier
  // downloads.
  const std::filesystem::path languageModel = *folder / choice->languageModel;
  const std::filesystem::path projector = *folder / choice->projector;

  llama_model_params modelParams = llama_model_default_params();
  modelParams.n_gpu_layers = 0;
  container->model = llama_model_load_from_file(languageModel.c_str(), modelParams);
  // From here on an early return destroys the container, and its destructor frees whatever has
  // been loaded so far.
  if (!container->model) {
    return std::unexpected(LocalRuntimeError{fmt::format("cannot load the language model {}", languageModel.string())});
  }
  mtmd_context_params mediaParams = mtmd_context_params_default();
  mediaParams.use_gpu = false;
  mediaParams.print_timings = false;
  mediaParams.n_threads = options_.threads;
  mediaParams.warmup = false;
  container->media = mtmd_init_from_file(projector.c_str(), container->model, mediaParams);
  if (!container->media) {
    return std::unexpected(LocalRuntimeError{fmt::format("cannot load the vision projector {}", projector.string())});
  }
  // A projector can load and still lack an image encoder, for example one made for audio.
  if (!mtmd_support_vision(container->media)) {
    return std::unexpected(LocalRuntimeError{fmt::format("{} has no vision encoder", projector.string())});
  }
  return std::shared_ptr<VLMContainer>(std::move(container));
}

std::expected<std::unique_ptr<VLMSession>, LocalRuntimeError> LlamaRuntime::makeSession(
    std::shared_ptr<VLMContainer> container, const VLMSessionSettings& settings,
    std::optional<std::vector<nlohmann::json>> tools, std::optional<VLMKVState> restored) {
  // The cast shares ownership with the caller's pointer and gives null for a null container or one
  // from another runtime.
  auto llama = std::dynamic_pointer_cast<LlamaContainer>(container);
  if (!llama) return std::unexpected(LocalRuntimeError{"the container was not made by this runtime"});
  auto session = LlamaSession::make(std::move(llama), settings, std::move(tools), std::move(restored));
  if (!session) return std::unexpected(session.error());
  return std::unique_ptr<VLMSession>(std::move(*session));
}

// Checks the file format alone. Whether the state belongs to the model is found out when a session
// is made from it.
std::expected<VLMKVState, LocalRuntimeError> LlamaRuntime::loadKVState(const std::filesystem::path& path) {
  return KVStateFile::read(path);
}

}  // namespace orvane
