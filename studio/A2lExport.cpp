#include "studio/A2lExport.h"

#include <fstream>
#include <vector>

#include "a2l/A2lObjectIndex.h"
#include "platform/ErrnoText.h"
#include "platform/FileReplacement.h"
#include "platform/ProcessServices.h"

namespace q7::studio {

Result<void> writeFileAtomically(const std::filesystem::path& path, const WriteReport& report) {
  return platform::replaceFile(path, report.text);
}

Result<WriteReport> exportA2l(const StudioDocument& doc, const std::filesystem::path& path) {
  // Under any of its names (a link, another relative path): an export keeps
  // no backup, so it never replaces the file the user gave.
  std::error_code error;
  if (!doc.a2lPath.empty() && std::filesystem::equivalent(path, doc.a2lPath, error)) {
    const std::string name = platform::pathToUtf8(path);
    return Error{ErrorCode::invalidArgument, name + " is the A2L that was read: update it in place instead (--update, "
                                                    "or \"Update A2L\" in the window), which keeps " + name + ".bak"};
  }
  auto report = renderA2l(doc);
  if (!report) return report.error();
  // A new file without an object would pass for an A2L of the program.
  if (doc.a2lPath.empty() && report.value().added == 0)
    return Error{ErrorCode::invalidArgument, "nothing to write to " + platform::pathToUtf8(path) +
                                                 ": no ELF variable is chosen for adding"};
  if (auto written = writeFileAtomically(path, report.value()); !written) return written.error();
  return report;
}

Result<WriteReport> updateA2l(StudioDocument& doc) {
  if (doc.a2lPath.empty()) return Error{ErrorCode::invalidArgument, "no A2L loaded (export a new one instead)"};
  auto rendered = renderA2l(doc);
  if (!rendered) return rendered.error();
  WriteReport& report = rendered.value();

  // The backup holds the file as it is on disk now, written as safely as the
  // update itself, so a failed backup leaves the old one whole.
  const std::filesystem::path target = doc.a2lPath;
  std::filesystem::path backup = target;
  backup += ".bak";
  // It is copied a piece at a time rather than read whole beside the new text.
  std::ifstream in(target, std::ios::binary);
  if (!in) return errnoError(ErrorCode::ioError, errno, "cannot write " + backup.string());
  auto saved = platform::FileReplacement::create(backup);
  if (!saved) return saved.error();
  std::vector<char> piece(std::size_t{1} << 20);
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    if (auto copied = saved.value().write(piece.data(), static_cast<std::size_t>(in.gcount())); !copied)
      return copied.error();
  }
  if (in.bad()) return errnoError(ErrorCode::ioError, errno, "cannot write " + backup.string());
  in.close();
  if (auto committed = saved.value().commit(); !committed) return committed.error();

  if (auto written = writeFileAtomically(target, report); !written) return written.error();
  // The file now holds exactly the text the render has read back, which the
  // document takes as it would read the file, without reading it again. The
  // old index and model describe a file that is gone and go first, so that
  // old and new are not held at once; the old text's room, in memory
  // already, takes the new text, where fresh memory would cost a page fault
  // for each of its pages.
  std::string held = std::move(doc.a2lText);
  doc.releaseA2l();
  auto read = a2l::indexAndParseA2l(report.text);
  if (!read) {
    // Not to be met: the render has read this very text back. The document
    // is then as closeA2l leaves it.
    doc.plan();
    return read.error();
  }
  held.assign(report.text);
  doc.holdA2l(target, std::move(held), std::move(read.value()));
  return std::move(report);
}

} // namespace q7::studio
