#pragma once
// soapcpp2 declares the positional module-record type before the record class
// itself, so the generated header needs the class declared up front.

namespace VQ {
class vq__VQModuleInfo;
}  // namespace VQ
