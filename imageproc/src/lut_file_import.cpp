// Import of a look-up table's values from a CSV text file: the body of a LUT list's "Import@i".
#include "imageproc/lut_file_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "driver_framework/device_error_codes.h"
#include "filters/flt_lut.h"
#include "imageproc/front_end_feature_builder.h"
#include "imageproc/image_proc_func_lut.h"
#include "objmodel/objmodel.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo {

namespace {

using L = CImageProcFuncLUT;

const char* const kFunction = "zo::CImageProcFuncLUT::FileImport";
constexpr int kModeWithoutImport = -2136;  // DMR_EXECUTION_FAILED
constexpr int kBadFileName = DEV_INPUT_PARAM_INVALID;
constexpr int kFileNotOpened = -2129;  // DMR_FILE_NOT_FOUND
constexpr int kBadContent = PROPHANDLING_INVALID_FILE_CONTENT;

// A null log drops the message. The arguments go straight to a printf-style format, so strings
// must be passed as c_str() and never as std::string objects.
template <typename... Args>
void LogError(LogMsgWriter* log, const char* format, Args... args) {
  if (log) log->writeError(format, args...);
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Only regular files: a FIFO would block the caller and a device might never end.
FilePtr OpenRegularFile(const std::string& name) {
  // O_NONBLOCK lets the open of a FIFO return at once, so that the type check below can turn it
  // down. O_CLOEXEC keeps the descriptor from being inherited by a program started with exec.
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat status {};
  std::FILE* file = nullptr;
  // The check uses the open descriptor and not the name, so the file that was checked is also the
  // one that is read, even if the name is reassigned in between.
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) file = ::fdopen(fd, "r");
  // After a successful fdopen the stream owns the descriptor and fclose closes it. Closing by hand
  // is needed only when no stream was created; doing it in both cases would close it twice.
  if (file == nullptr) ::close(fd);
  return FilePtr(file);
}

// Compares the last four characters without regard to case, so "table.CSV" is accepted. Only the
// name is converted to lower case, as the constant already is.
bool HasCsvExtension(const std::string& name) {
  static const std::string kExtension = ".csv";
  // Keeps the iterator arithmetic below inside the string for names shorter than the extension.
  if (name.size() < kExtension.size()) return false;
  return std::equal(kExtension.begin(), kExtension.end(), name.end() - std::ptrdiff_t(kExtension.size()),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

// The next whitespace-delimited word; false at the end of the file.
bool ReadWord(std::FILE* file, std::string& word) {
  // Line breaks count like any other white space, so an entry must not contain blanks: "1, 2" is
  // read as the two words "1," and "2", and in a file with two columns the first of them already
  // fails for lack of a value.
  word.clear();
  int c = std::getc(file);
  while (c != EOF && std::isspace(c)) c = std::getc(file);
  while (c != EOF && !std::isspace(c)) {
    word.push_back(char(c));
    c = std::getc(file);
  }
  return !word.empty();
}

// The values of an entry: runs of ',' and ';' separate, leading and trailing ones are dropped.
std::vector<std::string> SplitValues(const std::string& word) {
  std::vector<std::string> values;
  size_t start = 0;
  while (start < word.size()) {
    // Without a further separator find_first_of returns npos, which is cut down to the length of
    // the word. For "10;;20" the ends are 2, 3 and 6: the first gives "10", the second is empty
    // and skipped, the third gives "20", and start becomes 7 and ends the loop.
    const size_t end = std::min(word.find_first_of(",;", start), word.size());
    if (end > start) values.push_back(word.substr(start, end - start));
    start = end + 1;
  }
  return values;
}

// One integer as a whole (decimal, or 0x hexadecimal): the object model would read "12abc" as 12 and
// "5-3" as two values, which shifts every later value of the column.
bool IsIntegerText(const std::string& text) {
  // strtoll sets errno on overflow but does not clear it on success, so an old error would
  // otherwise spoil the check.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 0);
  // The conditions refuse, in this order, text without digits, trailing characters as in "12abc",
  // and numbers too large for long long or for 32 bits. 2147483647 passes, 2147483648 does not.
  return end != text.c_str() && *end == '\0' && errno == 0 && value >= INT32_MIN && value <= INT32_MAX;
}

// Clearing the low 16 bits turns the handle of an entry into that of its list, for example
// 0x00030005 into 0x00030000; the list is then asked for its parent. An error code becomes an
// exception.
HOBJ ParentOf(HOBJ entry) {
  UParam out{};
  const int code = zoCompGetParam(entry & HOBJ(0xFFFF0000), cpParent, nullptr, 0, &out, 1, 1);
  if (code != 0) ComponentRef(entry).raiseException(code);
  return out.value.hObj;
}

std::vector<int32_t> ReadInts(HOBJ property) {
  const ComponentRef p(property);
  // A negative count is raised to 0 before the conversion, which would otherwise turn it into a
  // huge size.
  std::vector<int32_t> values(size_t(std::max(fe::ValueCount(property), 0)));
  for (size_t i = 0; i < values.size(); ++i) values[i] = p.readI(int(i));
  return values;
}

// Hands over the cells in a single call, so that a list is not written value by value. A refusal
// is raised as an exception, on which the restoring in WriteContent depends.
void WriteBuffer(HOBJ property, int type, std::vector<UValue>& cells) {
  const ValBuffer buffer{type, uint32_t(cells.size()), cells.data()};
  const int code = zoPropSetVal(property, &buffer, 0, smPlain, nullptr, 0, 1);
  if (code != 0) ComponentRef(property).raiseException(code);
}

// One write of the texts from index 0; the object model converts them and checks the limits.
void WriteTexts(HOBJ property, std::vector<std::string>& texts) {
  // The cells only hold pointers into the texts, so the vector must stay alive and unchanged until
  // WriteBuffer has returned.
  std::vector<UValue> cells(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) cells[i].pStr = texts[i].data();
  WriteBuffer(property, vtString, cells);
}

void WriteInts(HOBJ property, const std::vector<int32_t>& values) {
  std::vector<UValue> cells(values.size());
  for (size_t i = 0; i < values.size(); ++i) cells[i].intVal = values[i];
  WriteBuffer(property, vtInt, cells);
}

// The LUT's values an import writes, put back when one of its writes is refused, so a failed import
// never leaves a table mixed from old and new values.
class LUTValuesBackup {
 public:
  // Has to be built before the first write. It reads only the lists that the given mode will
  // change: count, inputs and outputs for an interpolated table, otherwise the direct values.
  LUTValuesBackup(HOBJ lutFirst, bool interpolated) : m_first(lutFirst), m_interpolated(interpolated) {
    if (m_interpolated) {
      m_count = ComponentRef(fe::EntryOf(lutFirst, L::lsValueCount)).readI();
      m_in = ReadInts(fe::EntryOf(lutFirst, L::lsInputValues));
      m_out = ReadInts(fe::EntryOf(lutFirst, L::lsOutputValues));
    } else {
      m_direct = ReadInts(fe::EntryOf(lutFirst, L::lsDirectValues));
    }
  }

  // Keeps an object model error to itself and only logs it, so that the caller can still rethrow
  // the error that made the import fail.
  void Restore(LogMsgWriter* log) const noexcept {
    try {
      if (m_interpolated) {
        // The count's update handler sizes both value lists first.
        ComponentRef(fe::EntryOf(m_first, L::lsValueCount)).writeI(m_count);
        WriteInts(fe::EntryOf(m_first, L::lsInputValues), m_in);
        WriteInts(fe::EntryOf(m_first, L::lsOutputValues), m_out);
      } else {
        WriteInts(fe::EntryOf(m_first, L::lsDirectValues), m_direct);
      }
    } catch (const Ezo& e) {
      LogError(log, "%s: ERROR while restoring the LUT after a failed import(exception: %s(%d))\n", kFunction,
               e.message().c_str(), e.code());
    }
  }

 private:
  HOBJ m_first;
  bool m_interpolated;
  int32_t m_count = 0;
  std::vector<int32_t> m_in, m_out, m_direct;
};

// Runs before anything is written, so a bad text in the last row still leaves the table untouched.
void CheckValues(const LUTFileContent& content, const std::string& name) {
  for (const std::vector<std::string>& column : content.columns)
    for (const std::string& text : column)
      if (!IsIntegerText(text))
        throw EInvalidValue("Value '" + text + "' in file " + name + " is not an integer");
}

// The count goes first, since its update handler sizes both value lists; a file with 12 rows sets
// it to 12 and then fills 12 inputs and 12 outputs. Both columns have the same length because
// ReadLUTFile adds one value to each per row.
void WriteInterpolated(HOBJ lutFirst, LUTFileContent& content) {
  ComponentRef(fe::EntryOf(lutFirst, L::lsValueCount)).writeI(int32_t(content.columns[0].size()));
  WriteTexts(fe::EntryOf(lutFirst, L::lsInputValues), content.columns[0]);
  WriteTexts(fe::EntryOf(lutFirst, L::lsOutputValues), content.columns[1]);
}

// The object model lets library rights grow a list beyond its size; the table must keep N entries.
void WriteDirect(HOBJ lutFirst, LUTFileContent& content, size_t limit) {
  const HOBJ direct = fe::EntryOf(lutFirst, L::lsDirectValues);
  if (content.columns[0].size() > limit)
    throw EValIDOutOfBounds("The file holds more than the " + std::to_string(limit) + " values of '" +
                            ComponentRef(direct).name() + "'");
  WriteTexts(direct, content.columns[0]);
}

// The backup is made outside the try block, so a failure while reading the old values does not
// lead to a restore from incomplete data. The plain throw passes on the original exception with
// its type and code.
void WriteContent(HOBJ lutFirst, bool interpolated, LUTFileContent& content, size_t limit,
                  LogMsgWriter* log) {
  const LUTValuesBackup backup(lutFirst, interpolated);
  try {
    if (interpolated) {
      WriteInterpolated(lutFirst, content);
    } else {
      WriteDirect(lutFirst, content, limit);
    }
  } catch (const Ezo&) {
    backup.Restore(log);
    throw;
  }
}

// Finds the table and the mode by their position relative to the called method, reads and checks
// the whole file, and only then writes. Expected problems are logged and returned as codes, while
// errors of the object model leave as exceptions for ImportLUTFile.
int Import(HOBJ method, LogMsgWriter* log) {
  const HOBJ lutFirst = fe::EntryOf(method, 0);
  // The mode belongs to the filter's list, two levels above the list that holds the method, and
  // applies to its tables in common.
  const HOBJ topFirst = fe::EntryOf(ParentOf(ParentOf(method)), 0);
  const ComponentRef mode(fe::EntryOf(topFirst, L::luMode));
  const int lutMode = mode.readI();
  const bool interpolated = lutMode == CFltLUT::lutmInterpolated;
  size_t limit = 0;
  // The limit is the largest permitted value count for an interpolated table and the present
  // number of values for a direct one.
  if (interpolated) {
    limit = size_t(std::max(ComponentRef(fe::EntryOf(lutFirst, L::lsValueCount)).readI(plMaxValue), 0));
  } else if (lutMode == CFltLUT::lutmDirect) {
    limit = size_t(std::max(fe::ValueCount(fe::EntryOf(lutFirst, L::lsDirectValues)), 0));
  } else {
    LogError(log, "%s: ERROR! LUT mode %s does not support file imports.\n", kFunction, mode.readS().c_str());
    return kModeWithoutImport;
  }
  const std::string name = ComponentRef(fe::EntryOf(lutFirst, L::lsFileName)).readS();
  if (name.empty()) {
    LogError(log, "%s: ERROR! Not input file name specified.\n", kFunction);
    return kBadFileName;
  }
  int result = 0;
  // A wrong extension is remembered but does not end the import yet. If the file also cannot be
  // opened or has a faulty row, that code is returned instead.
  if (!HasCsvExtension(name)) {
    LogError(log, "%s: ERROR! Invalid file type. Supported file extensions: %s.\n", kFunction, ".csv");
    result = kBadFileName;
  }
  FilePtr file = OpenRegularFile(name);
  if (!file) {
    LogError(log, "%s: ERROR! Failed to open file %s.\n", kFunction, name.c_str());
    return kFileNotOpened;
  }
  LUTFileContent content = ReadLUTFile(file.get(), interpolated ? 2 : 1, limit, log);
  // The content is in memory by now, so the file is closed before the property writes and the
  // handlers they trigger.
  file.reset();
  if (content.result != 0) result = content.result;
  if (result != 0) return result;
  if (content.columns[0].empty()) {
    LogError(log, "%s: ERROR while importing LUT file: No values found in file %s.\n", kFunction,
             name.c_str());
    return kBadContent;
  }
  CheckValues(content, name);
  WriteContent(lutFirst, interpolated, content, limit, log);
  return 0;
}

}  // namespace

LUTFileContent ReadLUTFile(std::FILE* file, size_t columnCount, size_t rowLimit, LogMsgWriter* log) {
  LUTFileContent content;
  // At least one column is created, because the loop below and the callers use columns[0] without
  // a check.
  content.columns.resize(std::max<size_t>(columnCount, 1));
  std::string word;
  // One row more than the limit may be read: with a limit of 256 the loop stops at 257 rows. That
  // is enough for the writing code to notice the excess, and a huge file is not loaded completely.
  while (content.columns[0].size() <= rowLimit && ReadWord(file, word)) {
    std::vector<std::string> values = SplitValues(word);
    // A word made up of separators only, such as ";;", is skipped like an empty line and is not an
    // error.
    if (values.empty()) continue;
    if (values.size() < content.columns.size()) {
      LogError(log,
               "%s: ERROR while importing LUT file: Strange line in file detected: %s(not enough data)\n",
               kFunction, word.c_str());
      // Reading stops at the first short row. The rows before it stay in the content, so a caller
      // has to check result before using them.
      content.result = kBadContent;
      break;
    }
    // Surplus values of a row are ignored: with two columns "1;2;3" stores 1 and 2. Moving is fine
    // because the values are built anew for the next word.
    for (size_t k = 0; k < content.columns.size(); ++k) content.columns[k].push_back(std::move(values[k]));
  }
  return content;
}

// Turns exceptions of the object model into their codes, so that the calling method handler gets a
// plain result.
int ImportLUTFile(HOBJ method, LogMsgWriter* log) {
  try {
    return Import(method, log);
  } catch (const Ezo& e) {
    LogError(log, "%s: ERROR while importing LUT file(exception: %s(%d))\n", kFunction, e.message().c_str(),
             e.code());
    return e.code();
  }
}

}  // namespace zo
