/*
 * Looks up a class's JavaScript name and type tag in one constant table indexed by the enum's
 * numeric value. Rows must therefore keep the order of ClassId: Session is 3 and reads the fourth
 * row.
 */
#include "binding/class_id.h"

#include <array>

namespace wt::binding {

namespace {

// A row left out would be zero-filled, with a null name; one too many does not compile.
struct ClassEntry {
  const char* name;
  napi_type_tag tag;
};

// Distinct random values; fixed for the life of the module's API.
constexpr std::array<ClassEntry, kClassCount> kClasses = {{
    {"NapiClient", {0x6b1f0e3a9c2d4f17ULL, 0x8e53a0c4d7b21f01ULL}},
    {"NapiServer", {0x2c7e91b5f04a6d38ULL, 0x8e53a0c4d7b21f02ULL}},
    {"NapiRequest", {0xd49a3f6e1b8c0275ULL, 0x8e53a0c4d7b21f03ULL}},
    {"NapiSession", {0x5f02c8d7a3e94b16ULL, 0x8e53a0c4d7b21f04ULL}},
    {"NapiBiStream", {0x93b6e5a0247fd1c8ULL, 0x8e53a0c4d7b21f05ULL}},
    {"NapiSendStream", {0x0ad47c3918e6b25fULL, 0x8e53a0c4d7b21f06ULL}},
    {"NapiSendClosed", {0xe7215b9cf6034a8dULL, 0x8e53a0c4d7b21f07ULL}},
    {"NapiRecvStream", {0x48c9f2170d5ea6b3ULL, 0x8e53a0c4d7b21f08ULL}},
}};

}  // namespace

// The index is unchecked, so id must be a declared enumerator.
const char* class_name(ClassId id) noexcept { return kClasses[static_cast<std::size_t>(id)].name; }

const napi_type_tag& class_tag(ClassId id) noexcept { return kClasses[static_cast<std::size_t>(id)].tag; }

}  // namespace wt::binding
