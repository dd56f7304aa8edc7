#include "app/voices/catalogue.h"

#include <cassert>

namespace tarno::app::voices {
namespace {

// The digests of the published archives and files are not known to this
// build: placeholders, so no on-disk version counts as matching a version of
// the list (and a previous version is never brought back on trust alone).
const std::string kUnknown(64, '0');

std::vector<ModelFile> files_of(std::initializer_list<std::pair<const char*, std::uint64_t>> list) {
  std::vector<ModelFile> out;
  out.reserve(list.size());
  for (const auto& [path, size] : list) out.push_back({path, size, kUnknown});
  return out;
}

VoiceCatalogue make_catalogue() {
  ModelHistory tarno{"supertonic-3", 2.0f, 1, {}};
  tarno.versions.push_back({1, 370808268, kUnknown,
                            files_of({{"LICENSE", 15007},
                                      {"onnx/duration_predictor.onnx", 3700147},
                                      {"onnx/text_encoder.onnx", 36416150},
                                      {"onnx/tts.json", 8253},
                                      {"onnx/unicode_indexer.json", 277676},
                                      {"onnx/vector_estimator.onnx", 256534781},
                                      {"onnx/vocoder.onnx", 101424195},
                                      {"voice_styles/F1.json", 292046},
                                      {"voice_styles/F2.json", 292423},
                                      {"voice_styles/F3.json", 290794},
                                      {"voice_styles/F4.json", 291808},
                                      {"voice_styles/F5.json", 291479},
                                      {"voice_styles/M1.json", 291748},
                                      {"voice_styles/M2.json", 292055},
                                      {"voice_styles/M3.json", 290198},
                                      {"voice_styles/M4.json", 291522},
                                      {"voice_styles/M5.json", 291469}})});

  ModelHistory mirel{"mirel-tts", 1.0f, 2, {}};
  mirel.versions.push_back({1, 907461233, kUnknown,
                            files_of({{"LICENSE", 11357},
                                      {"config.json", 5117},
                                      {"tokenizer.json", 11424108},
                                      {"frontend/en_acronyms.txt", 10494},
                                      {"frontend/en_lexicon.tsv", 10847},
                                      {"frontend/zh_rare_tokens.json", 118848},
                                      {"onnx/talker.onnx", 1110407765},
                                      {"onnx/predictor.onnx", 175268473},
                                      {"onnx/decoder.onnx", 456334536}})});
  mirel.versions.push_back({2, 720190295, kUnknown,
                            files_of({{"LICENSE", 11357},
                                      {"config.json", 5117},
                                      {"tokenizer.json", 11424108},
                                      {"frontend/en_acronyms.txt", 1999},
                                      {"frontend/en_lexicon.tsv", 10847},
                                      {"frontend/zh_rare_tokens.json", 118848},
                                      {"onnx/talker.onnx", 472091764},
                                      {"onnx/predictor.onnx", 104548557},
                                      {"onnx/decoder.onnx", 456334536}})});

  ModelHistory kokoro{"kokoro-82m", 1.5f, 3, {}};
  kokoro.versions.push_back({3, 334979970, kUnknown,
                             files_of({{"LICENSE", 14380},
                                       {"config.json", 2351},
                                       {"onnx/model.onnx", 325532232},
                                       {"voices/af_heart.bin", 522240},
                                       {"voices/af_bella.bin", 522240},
                                       {"voices/am_michael.bin", 522240},
                                       {"voices/am_fenrir.bin", 522240},
                                       {"voices/bf_emma.bin", 522240},
                                       {"voices/bm_george.bin", 522240},
                                       {"voices/jf_alpha.bin", 522240},
                                       {"voices/jm_kumo.bin", 522240},
                                       {"frontend/us_gold.json", 3000469},
                                       {"frontend/us_silver.json", 3099517},
                                       {"frontend/gb_gold.json", 2838552},
                                       {"frontend/gb_silver.json", 3663898},
                                       {"frontend/ja_dict.dic", 252378785}})});
  return {std::move(tarno), std::move(mirel), std::move(kokoro)};
}

}  // namespace

const VoiceCatalogue& voice_catalogue() {
  static const VoiceCatalogue catalogue = make_catalogue();
  return catalogue;
}

const ModelVersion& latest_version(const ModelHistory& history) {
  for (const ModelVersion& v : history.versions)
    if (v.version == history.latest) return v;
  assert(false && "the latest version is one of the versions");
  return history.versions.back();
}

}  // namespace tarno::app::voices
