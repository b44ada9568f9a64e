#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <string>

namespace orvane {

// The metadata of an ONNX model file (its key/value pairs), read without
// loading the model: the file is walked field by field and the graph is
// skipped, so a 600 MB encoder costs a few reads. A file that is not a
// complete ONNX model (truncated, another format, no graph) fails with a
// one-line reason.
std::expected<std::map<std::string, std::string>, std::string> readOnnxMetadata(const std::filesystem::path& path);

}  // namespace orvane
