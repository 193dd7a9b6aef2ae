#pragma once
// The one mapping between a module record and its wire form, used by the
// client queries and the service bodies alike. The wire form's modulePointer
// has no counterpart here: it goes out as 0 and is not taken when read.

#include <vqcommon/vqmoduleinfo.hxx>
#include <vqsoap/detail/vqmoduleinfofwd.hxx>

namespace VQ {

void toSoapModuleInfo(const VQModuleInfo& info, vq__VQModuleInfo& wire);
VQModuleInfo fromSoapModuleInfo(const vq__VQModuleInfo& wire);

}  // namespace VQ
