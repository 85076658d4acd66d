/*
 * Flattens a measurement or characteristic, and the module data it refers to, into one
 * self-contained SignalSpec. Each branch first refuses what a scalar signal cannot express, then
 * copies the fields and builds the conversion last; a failure at any step returns an Error instead
 * of a partly filled spec.
 */
#include "a2l/SignalResolution.h"

#include "a2l/ConversionBuilder.h"

#include <optional>
#include <string>

namespace q7::a2l {

namespace {

// The first order stated wins: an object marked MSB_LAST in an MSB_FIRST module gives false.
bool msbFirstOf(const Module& module, std::optional<ByteOrder> own, bool defaultMsbFirst) {
  std::optional<ByteOrder> order = own;
  if (!order) order = module.byteOrder;
  if (!order && module.xcp) order = module.xcp->byteOrder;
  return order ? *order == ByteOrder::MsbFirst : defaultMsbFirst;
}

// Fills the conversion; a failure keeps its code behind the asked name.
Result<void> addConversion(session::SignalSpec& spec, const Module& module, std::string_view asked,
                           const std::string& method) {
  Result<Conversion> conversion = buildConversion(module, method);
  // On failure the spec's conversion is left untouched.
  if (!conversion) return withContext(asked, conversion.error());
  spec.conversion = std::move(conversion).value();
  return {};
}

} // namespace

Result<session::SignalSpec> resolveSignal(const Module& module, std::string_view name, bool defaultMsbFirst) {
  const std::string asked(name);
  session::SignalSpec spec;

  if (const Measurement* m = module.findMeasurement(name)) {
    // Must precede the dereference of ecuAddress below, since the keyword is optional in a
    // measurement.
    if (!m->ecuAddress) return Error{ErrorCode::unsupported, asked + ": measurement has no ECU_ADDRESS"};
    if (m->arraySize > 1) return Error{ErrorCode::unsupported, asked + ": arrays are not supported yet"};
    spec.name = m->name;
    spec.longIdentifier = m->longIdentifier;
    spec.displayIdentifier = m->displayIdentifier;
    spec.kind = session::SignalKind::Measurement;
    spec.dataType = m->dataType;
    spec.msbFirst = msbFirstOf(module, m->byteOrder, defaultMsbFirst);
    spec.address = *m->ecuAddress;
    spec.addressExtension = m->addressExtension;
    spec.bitMask = m->bitMask;
    spec.lowerLimit = m->lowerLimit;
    spec.upperLimit = m->upperLimit;
    // Measurements are writable only when flagged READ_WRITE; characteristics are writable unless
    // flagged READ_ONLY.
    spec.writable = m->readWrite;
    spec.events = m->events;
    if (Result<void> added = addConversion(spec, module, name, m->conversion); !added) return added.error();
    return spec;
  }

  // Reached only when no measurement has the name; a measurement refused above does not fall
  // through to here.
  if (const Characteristic* c = module.findCharacteristic(name)) {
    if (c->type != CharacteristicType::VALUE)
      return Error{ErrorCode::unsupported, asked + ": only scalar (VALUE) parameters are supported yet"};
    // A characteristic carries no data type of its own; it comes from FNC_VALUES of the layout
    // named by its deposit, so a missing layout or entry ends the resolution.
    const RecordLayout* layout = module.findRecordLayout(c->deposit);
    if (layout == nullptr || !layout->fncValues)
      return Error{ErrorCode::notFound, asked + ": RECORD_LAYOUT '" + c->deposit + "' without FNC_VALUES"};
    spec.name = c->name;
    spec.longIdentifier = c->longIdentifier;
    spec.displayIdentifier = c->displayIdentifier;
    spec.kind = session::SignalKind::Characteristic;
    spec.dataType = layout->fncValues->dataType;
    spec.msbFirst = msbFirstOf(module, c->byteOrder, defaultMsbFirst);
    spec.address = c->address;
    spec.addressExtension = c->addressExtension;
    spec.bitMask = c->bitMask;
    spec.lowerLimit = c->lowerLimit;
    spec.upperLimit = c->upperLimit;
    spec.writable = !c->readOnly;
    if (Result<void> added = addConversion(spec, module, name, c->conversion); !added) return added.error();
    return spec;
  }

  return Error{ErrorCode::notFound, "'" + asked + "' is neither a MEASUREMENT nor a CHARACTERISTIC"};
}

} // namespace q7::a2l
