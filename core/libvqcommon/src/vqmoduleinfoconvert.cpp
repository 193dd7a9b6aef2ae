/*
 * Copies module records between the in-process VQModuleInfo and its SOAP form, singly or as lists,
 * through the field converters fromSoapModuleInfo and toSoapModuleInfo. The two list directions
 * differ: reading from SOAP appends to the caller's list, while writing to SOAP replaces what the
 * target list held.
 */
#include <vqcommon/vqmoduleinfoconvert.hxx>

#include <vqcommon/vqmoduleinfosoap.hxx>
#include <vqsoap/vqsoap.hxx>

namespace VQ {

void moduleInfoFromSoap(VQModuleInfo& record, const vq__VQModuleInfo& soapRecord) {
  record = fromSoapModuleInfo(soapRecord);
}

void moduleInfoToSoap(vq__VQModuleInfo& soapRecord, const VQModuleInfo& record) {
  toSoapModuleInfo(record, soapRecord);
}

void moduleInfoListFromSoap(std::vector<VQModuleInfo>& records,
                            const std::vector<vq__VQModuleInfo>& soapRecords) {
  // Counts the entries already present, since they stay in front of the new ones.
  records.reserve(records.size() + soapRecords.size());
  for (const vq__VQModuleInfo& soapRecord : soapRecords) {
    records.push_back(fromSoapModuleInfo(soapRecord));
  }
}

void moduleInfoListToSoap(std::vector<vq__VQModuleInfo>& soapRecords,
                          const std::vector<VQModuleInfo>& records) {
  soapRecords.clear();
  soapRecords.reserve(records.size());
  for (const VQModuleInfo& record : records) {
    soapRecords.emplace_back();
    toSoapModuleInfo(record, soapRecords.back());
  }
}

}  // namespace VQ
