#include "studio/A2lExport.h"

#include <fstream>
#include <sstream>

#include "platform/ErrnoText.h"
#include "platform/FileReplacement.h"

namespace q7::studio {

Result<void> writeFileAtomically(const std::filesystem::path& path, const WriteReport& report) {
  return platform::replaceFile(path, report.text);
}

Result<WriteReport> exportA2l(const StudioDocument& doc, const std::filesystem::path& path) {
  auto report = renderA2l(doc);
  if (!report) return report.error();
  if (auto written = writeFileAtomically(path, report.value()); !written) return written.error();
  return report;
}

Result<WriteReport> updateA2l(StudioDocument& doc) {
  if (doc.a2lPath.empty()) return Error{ErrorCode::invalidArgument, "no A2L loaded (export a new one instead)"};
  auto report = renderA2l(doc);
  if (!report) return report.error();

  // The backup holds the file as it is on disk now, written as safely as the
  // update itself, so a failed backup leaves the old one whole.
  const std::filesystem::path target = doc.a2lPath;
  std::filesystem::path backup = target;
  backup += ".bak";
  std::ifstream in(target, std::ios::binary);
  if (!in) return errnoError(ErrorCode::ioError, errno, "cannot write " + backup.string());
  std::ostringstream old;
  old << in.rdbuf();
  if (in.bad()) return errnoError(ErrorCode::ioError, errno, "cannot write " + backup.string());
  in.close();
  if (auto saved = platform::replaceFile(backup, old.str()); !saved) return saved.error();

  if (auto written = writeFileAtomically(target, report.value()); !written) return written.error();
  if (auto reloaded = doc.loadA2l(target); !reloaded) return reloaded.error();
  return report;
}

} // namespace q7::studio
