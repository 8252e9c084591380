// Setting files on disk: name completion, whole-file reads, crash-safe writes, content descriptors.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zo {

// Appends extension (".xml") when the last path element (split at '/' and '\') has no dot
// between two non-empty pieces: "camera" -> "camera.xml", "camera." -> "camera..xml".
std::string addExtensionIfMissing(const std::string& path, const std::string& extension);

// Writes text to a temporary file beside path and renames it over path, so that a reader sees
// the old file or the new one, never a part; temporary files that killed writers left beside path
// are removed. False (errno set) when it could not be done.
bool writeFileReplacing(const std::string& path, std::string_view text);

// The whole file; nothing when it cannot be opened or read.
std::optional<std::string> readWholeFile(const std::string& path);

bool canOpenForReading(const std::string& path);

// The content descriptor of a setting text: the text between the two double quotes after the
// first "contentDescriptor", with XML character references decoded. Nothing when absent.
std::optional<std::string> findContentDescriptor(std::string_view text);
// The same for a file, taken from its first line that holds "contentDescriptor".
std::optional<std::string> findContentDescriptorInFile(const std::string& path, bool* opened);

}  // namespace zo
