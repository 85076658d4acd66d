// Single values and console text of a Session, outside a measurement.
#include <vector>

#include "a2l/CalibrationValue.h"
#include "a2l/DataType.h"
#include "a2l/SignalResolution.h"
#include "session/Session.h"

namespace q7::session {

namespace {

xcp::Address addressOf(const SignalSpec& spec) { return {spec.address, spec.addressExtension}; }

bool isVerbal(const SignalSpec& spec) { return spec.conversion.spec.type == a2l::ConversionType::TAB_VERB; }

} // namespace

// Returns a copy of the resolved signal, from the cache when the name was resolved before. The
// other methods here reach a signal through this one, so its failure ends them before anything
// goes to the slave.
Result<SignalSpec> Session::resolveSignal(std::string_view name) {
  if (const auto it = signalCache_.find(name); it != signalCache_.end()) return it->second;
  // Signals without a byte order of their own follow the slave's.
  const bool msbFirst = master_->isConnected() && master_->connectInfo().motorola();
  // The module list must not be empty, as front() needs an element; only the first module is
  // searched.
  auto resolved = a2l::resolveSignal(a2l_.modules.front(), name, msbFirst);
  if (!resolved) return resolved.error();
  // Only a successful lookup is kept, so a name that failed is looked up anew on the next call.
  signalCache_.emplace(std::string(name), resolved.value());
  return resolved;
}

Result<double> Session::readValue(std::string_view name) {
  auto spec = resolveSignal(name);
  if (!spec) return spec.error();
  // The upload asks for exactly as many bytes as the data type takes, which rawValue() then turns
  // into the number to convert.
  auto bytes = master_->upload(addressOf(spec.value()), a2l::dataTypeSize(spec.value().dataType));
  if (!bytes) return bytes.error();
  return spec.value().conversion.toPhysical(spec.value().rawValue(bytes.value()));
}

Result<std::string> Session::readText(std::string_view name) {
  auto spec = resolveSignal(name);
  if (!spec) return spec.error();
  const SignalSpec& s = spec.value();
  auto bytes = master_->upload(addressOf(s), a2l::dataTypeSize(s.dataType));
  if (!bytes) return bytes.error();
  const double raw = s.rawValue(bytes.value());
  std::string text = s.conversion.format(raw);
  // A verbal conversion gets no unit; any other gets its unit after a space, or stays bare when
  // the unit is empty.
  if (isVerbal(s)) {
    // A number the table has no text for is the raw value, and says so.
    if (!s.conversion.verbalText(raw)) text += " (raw, not in the verbal table)";
  } else if (!s.conversion.spec.unit.empty()) {
    text += " " + s.conversion.spec.unit;
  }
  return text;
}

// Does all of a write except the download: resolves the name, checks the permission, uploads the
// current bytes and encodes the text into them. Nothing in the slave changes here, which lets
// checkWrite() share it.
Result<Session::EncodedWrite> Session::encodeWrite(std::string_view name, std::string_view valueText,
                                                   bool allowMeasurement) {
  auto resolved = resolveSignal(name);
  if (!resolved) return resolved.error();
  const SignalSpec& spec = resolved.value();
  if (!spec.writable) {
    // allowMeasurement cannot lift this refusal; it only opens measurements that are not marked
    // writable.
    if (spec.kind == SignalKind::Characteristic)
      return Error{ErrorCode::permissionDenied, spec.name + " is not writable"};
    if (!allowMeasurement)
      return Error{ErrorCode::permissionDenied, spec.name + " is a measurement without READ_WRITE"};
  }
  // The current bytes: a value of a bit mask keeps the bits around it.
  auto current = master_->upload(addressOf(spec), a2l::dataTypeSize(spec.dataType));
  if (!current) return current.error();
  EncodedWrite encoded{spec, std::move(current).value()};
  // The uploaded bytes are the buffer that is encoded into and then returned.
  if (auto made = a2l::encodeText(spec, valueText, encoded.bytes); !made) return made.error();
  return encoded;
}

// A dry run of write(): the same errors up to the download, with the encoded bytes thrown away. It
// still needs the slave for the upload.
Result<void> Session::checkWrite(std::string_view name, std::string_view valueText, bool allowMeasurement) {
  auto encoded = encodeWrite(name, valueText, allowMeasurement);
  if (!encoded) return encoded.error();
  return {};
}

Result<void> Session::write(std::string_view name, std::string_view valueText, bool allowMeasurement) {
  auto encoded = encodeWrite(name, valueText, allowMeasurement);
  if (!encoded) return encoded.error();
  const SignalSpec& spec = encoded.value().spec;
  const std::vector<std::uint8_t>& bytes = encoded.value().bytes;
  const xcp::Address address = addressOf(spec);
  if (auto downloaded = master_->download(address, bytes); !downloaded) return downloaded.error();
  // Only a characteristic is read back; the running ECU may overwrite a measurement at any moment,
  // so a difference would prove nothing.
  if (spec.kind != SignalKind::Characteristic) return {};
  auto readBack = master_->upload(address, bytes.size());
  if (!readBack) return readBack.error();
  // By now the download has been accepted, so this error does not mean that the old value is still
  // in place.
  if (readBack.value() != bytes)
    return Error{ErrorCode::protocolError, spec.name + ": read back value differs from the written value"};
  return {};
}

Result<void> Session::sendText(std::string_view line) {
  if (!link_.serial) return Error{ErrorCode::unsupported, "text input needs a serial line"};
  if (auto sent = link_.serial->sendText(std::string(line) + "\n"); !sent) return sent.error();
  // The console shows the line only once it was sent, and without the line feed added for the
  // wire.
  console_->appendLine(ConsoleLineKind::sent, std::string(line));
  return {};
}

} // namespace q7::session
