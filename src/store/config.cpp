/*
 * Reads the model catalogue strictly from JSON text and writes it back, with built-in defaults to
 * fall back on. A load passes the file's text through the duplicate-key parse and then through one
 * Reader for each of the two records; the Reader keeps the first error, so the field reads can run
 * in a row and the error is checked once at the end. The same record types feed to_json, whose
 * output must stay acceptable to the parser, because a first load writes the defaults to disk for
 * later loads to read.
 */
#include "store/config.h"

#include <cstdlib>
#include <limits>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "core/file_io.h"
#include "core/json_text.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/unicode_text.h"
#include "store/archive_files.h"

namespace config {
namespace {

using nlohmann::json;

// Takes the fields of one record; the first unusable field fails the record,
// and the reader then hands out empty values that nobody uses.
class Reader {
 public:
  // Either object_ points at the record or error_ is set, never neither; field relies on this when
  // it dereferences object_. The pointer leads into the caller's JSON, so `parent` must outlive
  // the reader and stay unchanged.
  Reader(const json& parent, const char* key) : path_(std::string(key) + ".") {
    auto found = parent.find(key);
    if (found == parent.end()) {
      error_ = errors::AppError(std::string(key) + ": missing");
    } else if (!found->is_object()) {
      error_ = errors::AppError(std::string(key) + ": expected an object");
    } else {
      object_ = &*found;
    }
  }

  std::string text(const char* key) {
    const json* value = field(key);
    if (!value) return {};
    if (!value->is_string()) {
      reject(key, "expected a string");
      return {};
    }
    return value->get<std::string>();
  }

  std::string file_name(const char* key) {
    std::string name = text(key);
    // Model ids and file names become path parts under the models directory,
    // so they follow the rule of archive names.
    if (!error_ && !audio_archive::is_bare_file_name(name)) reject(key, "not a bare file name");
    return name;
  }

  // Integers only: nlohmann reads "1.0" and "1e3" as floats, which fail here.
  uint64_t unsigned_integer(const char* key) {
    const json* value = field(key);
    if (!value) return 0;
    // A whole number too large for 64 bits, such as 18446744073709551616, is stored as a float by
    // the parser, so it reaches the reject below instead of wrapping.
    if (value->is_number_unsigned()) return value->get<uint64_t>();
    // Numbers written with a minus sign are stored as signed, so this branch lets "-0" through as
    // 0, while "-1" is rejected.
    if (value->is_number_integer() && value->get<int64_t>() >= 0) return value->get<uint64_t>();
    reject(key, "expected an unsigned integer");
    return 0;
  }

  // Only an absent key gives `when_absent`; a key that is present with null or another type fails
  // the record. When the record itself is missing, object_ is null and field returns null because
  // of the error already kept.
  int64_t signed_integer(const char* key, int64_t when_absent) {
    if (object_ && !object_->contains(key)) return when_absent;
    const json* value = field(key);
    if (!value) return 0;
    // 9223372036854775807 fits. 9223372036854775808 is stored as unsigned and would turn negative
    // in an int64_t, so it is compared as uint64_t before the conversion.
    bool fits = value->is_number_integer() &&
                !(value->is_number_unsigned() &&
                  value->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()));
    if (!fits) {
      reject(key, "expected a signed integer");
      return {};
    }
    return value->get<int64_t>();
  }

  // An empty array is accepted and gives no strings; one element of another type fails the record
  // and drops those already collected.
  std::vector<std::string> texts(const char* key) {
    const json* value = field(key);
    if (!value) return {};
    if (!value->is_array()) {
      reject(key, "expected an array");
      return {};
    }
    std::vector<std::string> out;
    for (const json& element : *value) {
      if (!element.is_string()) {
        reject(key, "expected strings");
        return {};
      }
      out.push_back(element.get<std::string>());
    }
    return out;
  }

  const std::optional<errors::AppError>& error() const { return error_; }

 private:
  // The error check must come first: object_ is null when the constructor failed. Callers take a
  // null return as "already rejected" and return an empty value without a second message.
  const json* field(const char* key) {
    if (error_) return nullptr;
    auto found = object_->find(key);
    if (found == object_->end()) {
      reject(key, "missing");
      return nullptr;
    }
    return &*found;
  }

  // Keeps the first failure, so the message names the earliest bad field in reading order, for
  // example "polish.size_bytes: missing".
  void reject(const char* key, const char* why) {
    if (!error_) error_ = errors::AppError(path_ + key + ": " + why);
  }

  const json* object_ = nullptr;
  std::string path_;
  std::optional<errors::AppError> error_;
};

// The five fields that both records begin with.
template <class Record>
void read_model_fields(Reader& reader, Record& record) {
  record.model_id = reader.file_name("model_id");
  record.model_file = reader.file_name("model_file");
  record.display_name = reader.text("display_name");
  record.url = reader.text("url");
  record.size_bytes = reader.unsigned_integer("size_bytes");
}

template <class Record>
void write_model_fields(const Record& record, nlohmann::ordered_json& out) {
  out["model_id"] = record.model_id;
  out["model_file"] = record.model_file;
  out["display_name"] = record.display_name;
  out["url"] = record.url;
  out["size_bytes"] = record.size_bytes;
}

// The asr record is judged before polish is looked at, so with faults in both only the asr one is
// reported. A new required field here makes existing files without it fail as a whole;
// context_history_count avoids that with its fallback of 5.
errors::Result<ModelsConfig> read_catalogue(const json& root) {
  ModelsConfig catalogue;
  Reader asr(root, "asr");
  read_model_fields(asr, catalogue.asr);
  if (asr.error()) return errors::fail(*asr.error());

  Reader polish(root, "polish");
  PolishModelConfig& model = catalogue.polish;
  read_model_fields(polish, model);
  model.template_prefix = polish.text("template_prefix");
  model.template_suffix = polish.text("template_suffix");
  model.stop_tokens = polish.texts("stop_tokens");
  model.system_prefix = polish.text("system_prefix");
  model.system_suffix = polish.text("system_suffix");
  model.context_history_count = polish.signed_integer("context_history_count", 5);
  if (polish.error()) return errors::fail(*polish.error());
  return catalogue;
}

// Parses JSON, failing on a key given twice in one object (nlohmann keeps
// the last one silently).
errors::Result<json> parse_without_duplicate_keys(std::string_view text) {
  if (json_text::nests_deeper_than(text, json_text::kMaxOutsideDepth)) {
    return errors::fail(fmt::format("nested deeper than {} levels", json_text::kMaxOutsideDepth));
  }
  // One set of keys for each object still open, the innermost last. "model_id" in asr and again in
  // polish is no duplicate, since the first set is popped when asr closes; twice inside asr, the
  // second insert fails and the key is kept for the message.
  std::vector<std::set<std::string>> open_objects;
  std::optional<std::string> duplicate;
  auto watch = [&](int, json::parse_event_t event, json& value) {
    switch (event) {
      case json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case json::parse_event_t::object_end:
        open_objects.pop_back();
        break;
      case json::parse_event_t::key:
        if (!open_objects.back().insert(value.get<std::string>()).second && !duplicate) {
          duplicate = value.get<std::string>();
        }
        break;
      default:
        break;
    }
    return true;
  };
  json root = json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  // Syntax comes before duplicates: a text that repeats a key and then breaks off is reported as
  // not valid JSON.
  if (root.is_discarded()) return errors::fail("not valid JSON");
  if (duplicate) return errors::fail("duplicate key " + errors::debug_quoted(unicode::excerpt(*duplicate)));
  return root;
}

}  // namespace

std::filesystem::path get_config_dir() {
  auto dir = paths::data_dir();
  if (!dir) {
    logging::line("Cannot find home directory");
    std::exit(101);
  }
  return *dir;
}

ModelsConfig default_models_config() {
  ModelsConfig defaults;
  defaults.asr = {
      .model_id = "whisper-large-v3-turbo",
      .model_file = "ggml-large-v3-turbo-q5_0.bin",
      .display_name = "Whisper Large V3 Turbo (99 languages)",
      .url = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-large-v3-turbo-q5_0.bin",
      .size_bytes = 574000000,
  };
  defaults.polish = {
      .model_id = "gemma-4-e4b",
      .model_file = "gemma-4-E4B-it-Q4_K_M.gguf",
      .display_name = "Gemma 4 E4B (AI Polish)",
      .url = "https://huggingface.co/ggml-org/gemma-4-E4B-it-GGUF/resolve/main/gemma-4-E4B-it-Q4_K_M.gguf",
      .size_bytes = 5340000000,
      .template_prefix = "<start_of_turn>user\n",
      .template_suffix = "<end_of_turn>\n<start_of_turn>model\n",
      .stop_tokens = {"<end_of_turn>", "<start_of_turn>", "<eos>"},
      .system_prefix = "<start_of_turn>system\n",
      .system_suffix = "<end_of_turn>\n",
      .context_history_count = 5,
  };
  return defaults;
}

errors::Result<ModelsConfig> parse_models_config(std::string_view text) {
  auto root = parse_without_duplicate_keys(text);
  if (!root) return errors::fail(root.error());
  // A text such as "[]" or "3" is valid JSON but has no members to look up, so it is refused
  // before the readers search it by key.
  if (!root->is_object()) return errors::fail("expected an object");
  return read_catalogue(*root);
}

nlohmann::ordered_json to_json(const ModelsConfig& catalogue) {
  nlohmann::ordered_json asr;
  write_model_fields(catalogue.asr, asr);
  const PolishModelConfig& model = catalogue.polish;
  nlohmann::ordered_json polish;
  write_model_fields(model, polish);
  polish["template_prefix"] = model.template_prefix;
  polish["template_suffix"] = model.template_suffix;
  polish["stop_tokens"] = model.stop_tokens;
  polish["system_prefix"] = model.system_prefix;
  polish["system_suffix"] = model.system_suffix;
  polish["context_history_count"] = model.context_history_count;
  // A braced list of pairs that each start with a string becomes a JSON object, not an array, and
  // the ordered type keeps asr ahead of polish.
  return {{"asr", std::move(asr)}, {"polish", std::move(polish)}};
}

std::string models_file_text(const ModelsConfig& catalogue) {
  return json_text::dump_pretty(to_json(catalogue));
}

ModelsConfig load_models_config() {
  const std::filesystem::path dir = get_config_dir();
  const std::filesystem::path file = dir / kModelsFile;

  auto text = file_io::read_file(file);
  // Unreadable text and text that is not UTF-8 skip the parse and its log line, and end in the
  // defaults like a failed parse.
  if (text && unicode::is_valid_utf8(*text)) {
    if (auto catalogue = parse_models_config(*text)) return std::move(*catalogue);
    logging::line(kParseFailedLine);
  }

  ModelsConfig defaults = default_models_config();
  // Only a file that does not exist counts as missing; a permission error, for instance, gives the
  // defaults in memory and writes nothing.
  bool missing = !text && text.error() == std::errc::no_such_file_or_directory;
  // create_private_dirs returns an error code, so the negation means the directory is there.
  // IfExists::fail spares a file that another process created since the read, and a failed write
  // changes nothing for the caller, who gets the defaults either way.
  if (missing && !paths::create_private_dirs(dir)) {
    file_io::write_file(file, models_file_text(defaults), file_io::IfExists::fail, 0644);
  }
  return defaults;
}

nlohmann::ordered_json get_models_config() { return to_json(load_models_config()); }

}  // namespace config
