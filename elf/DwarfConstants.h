#pragma once

// The DWARF codes the reader and its users name: tags, attributes, forms,
// base type encodings, location operations and unit types, under the names
// the DWARF standard gives them (DWARF 2 to 5 and the GNU extensions read).
// Unscoped, so that a code read from a file compares with them as it is.

#include <cstdint>

namespace q7::elf::dwarf {

enum Tag : std::uint64_t {
  DW_TAG_array_type = 0x01,
  DW_TAG_class_type = 0x02,
  DW_TAG_enumeration_type = 0x04,
  DW_TAG_lexical_block = 0x0B,
  DW_TAG_member = 0x0D,
  DW_TAG_pointer_type = 0x0F,
  DW_TAG_reference_type = 0x10,
  DW_TAG_compile_unit = 0x11,
  DW_TAG_structure_type = 0x13,
  DW_TAG_subroutine_type = 0x15,
  DW_TAG_typedef = 0x16,
  DW_TAG_union_type = 0x17,
  DW_TAG_inheritance = 0x1C,
  DW_TAG_inlined_subroutine = 0x1D,
  DW_TAG_subrange_type = 0x21,
  DW_TAG_base_type = 0x24,
  DW_TAG_subprogram = 0x2E,
  DW_TAG_const_type = 0x26,
  DW_TAG_enumerator = 0x28,
  DW_TAG_variable = 0x34,
  DW_TAG_volatile_type = 0x35,
  DW_TAG_restrict_type = 0x37,
  DW_TAG_namespace = 0x39,
  DW_TAG_unspecified_type = 0x3B,
  DW_TAG_partial_unit = 0x3C,
  DW_TAG_rvalue_reference_type = 0x42,
  DW_TAG_atomic_type = 0x47,
  DW_TAG_skeleton_unit = 0x4A,
};

enum Attribute : std::uint64_t {
  DW_AT_location = 0x02,
  DW_AT_name = 0x03,
  DW_AT_comp_dir = 0x1B,
  DW_AT_byte_size = 0x0B,
  DW_AT_bit_offset = 0x0C,
  DW_AT_bit_size = 0x0D,
  DW_AT_const_value = 0x1C,
  DW_AT_lower_bound = 0x22,
  DW_AT_upper_bound = 0x2F,
  DW_AT_abstract_origin = 0x31,
  DW_AT_count = 0x37,
  DW_AT_data_member_location = 0x38,
  DW_AT_declaration = 0x3C,
  DW_AT_encoding = 0x3E,
  DW_AT_external = 0x3F,
  DW_AT_specification = 0x47, // on a definition, the link to its declaration
  DW_AT_type = 0x49,
  DW_AT_virtuality = 0x4C,
  DW_AT_signature = 0x69,
  DW_AT_data_bit_offset = 0x6B,
  DW_AT_linkage_name = 0x6E,
  DW_AT_str_offsets_base = 0x72,
  DW_AT_addr_base = 0x73,
  DW_AT_dwo_name = 0x76,
  DW_AT_MIPS_linkage_name = 0x2007,
  DW_AT_GNU_dwo_name = 0x2130,
};

enum Form : std::uint64_t {
  DW_FORM_addr = 0x01,
  DW_FORM_block2 = 0x03,
  DW_FORM_block4 = 0x04,
  DW_FORM_data2 = 0x05,
  DW_FORM_data4 = 0x06,
  DW_FORM_data8 = 0x07,
  DW_FORM_string = 0x08,
  DW_FORM_block = 0x09,
  DW_FORM_block1 = 0x0A,
  DW_FORM_data1 = 0x0B,
  DW_FORM_flag = 0x0C,
  DW_FORM_sdata = 0x0D,
  DW_FORM_strp = 0x0E,
  DW_FORM_udata = 0x0F,
  DW_FORM_ref_addr = 0x10,
  DW_FORM_ref1 = 0x11,
  DW_FORM_ref2 = 0x12,
  DW_FORM_ref4 = 0x13,
  DW_FORM_ref8 = 0x14,
  DW_FORM_ref_udata = 0x15,
  DW_FORM_indirect = 0x16,
  DW_FORM_sec_offset = 0x17,
  DW_FORM_exprloc = 0x18,
  DW_FORM_flag_present = 0x19,
  DW_FORM_strx = 0x1A,
  DW_FORM_addrx = 0x1B,
  DW_FORM_ref_sup4 = 0x1C,
  DW_FORM_strp_sup = 0x1D,
  DW_FORM_data16 = 0x1E,
  DW_FORM_line_strp = 0x1F,
  DW_FORM_ref_sig8 = 0x20,
  DW_FORM_implicit_const = 0x21,
  DW_FORM_loclistx = 0x22,
  DW_FORM_rnglistx = 0x23,
  DW_FORM_ref_sup8 = 0x24,
  DW_FORM_strx1 = 0x25,
  DW_FORM_strx2 = 0x26,
  DW_FORM_strx3 = 0x27,
  DW_FORM_strx4 = 0x28,
  DW_FORM_addrx1 = 0x29,
  DW_FORM_addrx2 = 0x2A,
  DW_FORM_addrx3 = 0x2B,
  DW_FORM_addrx4 = 0x2C,
  DW_FORM_GNU_addr_index = 0x1F01,
  DW_FORM_GNU_str_index = 0x1F02,
  DW_FORM_GNU_ref_alt = 0x1F20,
  DW_FORM_GNU_strp_alt = 0x1F21,
};

enum TypeEncoding : std::uint8_t {
  DW_ATE_boolean = 0x02,
  DW_ATE_complex_float = 0x03,
  DW_ATE_float = 0x04,
  DW_ATE_signed = 0x05,
  DW_ATE_signed_char = 0x06,
  DW_ATE_unsigned = 0x07,
  DW_ATE_unsigned_char = 0x08,
  DW_ATE_UTF = 0x10,
};

enum Operation : std::uint8_t {
  DW_OP_addr = 0x03,
  DW_OP_const1u = 0x08,
  DW_OP_const1s = 0x09,
  DW_OP_const2u = 0x0A,
  DW_OP_const2s = 0x0B,
  DW_OP_const4u = 0x0C,
  DW_OP_const4s = 0x0D,
  DW_OP_const8u = 0x0E,
  DW_OP_const8s = 0x0F,
  DW_OP_constu = 0x10,
  DW_OP_consts = 0x11,
  DW_OP_plus_uconst = 0x23,
  DW_OP_form_tls_address = 0x9B,
  DW_OP_GNU_push_tls_address = 0xE0,
  DW_OP_addrx = 0xA1,
  DW_OP_constx = 0xA2,
  DW_OP_GNU_addr_index = 0xFB,
};

enum UnitType : std::uint8_t {
  DW_UT_type = 0x02,         // type signature and type offset follow
  DW_UT_skeleton = 0x04,     // a dwo id follows
  DW_UT_split_compile = 0x05, // a dwo id follows
  DW_UT_split_type = 0x06,   // type signature and type offset follow
};

} // namespace q7::elf::dwarf
