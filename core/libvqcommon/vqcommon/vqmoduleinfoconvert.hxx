#pragma once
// Module records between their in-process form (VQModuleInfo) and their wire
// form (vq__VQModuleInfo), one record or a whole list, as the client queries
// take and give them; the field mapping itself is vqmoduleinfosoap's.

#include <vqcommon/vqmoduleinfo.hxx>

#include <vector>

namespace VQ {

class vq__VQModuleInfo;

void moduleInfoFromSoap(VQModuleInfo& record, const vq__VQModuleInfo& soapRecord);
void moduleInfoToSoap(vq__VQModuleInfo& soapRecord, const VQModuleInfo& record);
// Appends to `records`, in order.
void moduleInfoListFromSoap(std::vector<VQModuleInfo>& records,
                            const std::vector<vq__VQModuleInfo>& soapRecords);
// Replaces the content of `soapRecords`.
void moduleInfoListToSoap(std::vector<vq__VQModuleInfo>& soapRecords,
                          const std::vector<VQModuleInfo>& records);

}  // namespace VQ
