#include <vqcommon/vqmoduleinfoconvert.hxx>

#include <vqsoap/vqsoap.hxx>

namespace VQ {

void moduleInfoFromSoap(VQModuleInfo& record, const vq__VQModuleInfo& soapRecord) {
  record.name = soapRecord.name;
  record.architecture = soapRecord.architecture;
  record.ip = soapRecord.ip;
  record.port = soapRecord.port;
  record.processId = soapRecord.processId;
  record.isABroker = soapRecord.isABroker;
  record.keepAlive = soapRecord.keepAlive;
}

void moduleInfoToSoap(vq__VQModuleInfo& soapRecord, const VQModuleInfo& record) {
  soapRecord.name = record.name;
  soapRecord.architecture = record.architecture;
  soapRecord.ip = record.ip;
  soapRecord.port = record.port;
  soapRecord.processId = record.processId;
  soapRecord.modulePointer = 0;
  soapRecord.isABroker = record.isABroker;
  soapRecord.keepAlive = record.keepAlive;
}

void moduleInfoListFromSoap(std::vector<VQModuleInfo>& records,
                            const std::vector<vq__VQModuleInfo>& soapRecords) {
  records.reserve(records.size() + soapRecords.size());
  for (const vq__VQModuleInfo& soapRecord : soapRecords) {
    records.emplace_back();
    moduleInfoFromSoap(records.back(), soapRecord);
  }
}

void moduleInfoListToSoap(std::vector<vq__VQModuleInfo>& soapRecords,
                          const std::vector<VQModuleInfo>& records) {
  soapRecords.clear();
  soapRecords.reserve(records.size());
  for (const VQModuleInfo& record : records) {
    soapRecords.emplace_back();
    moduleInfoToSoap(soapRecords.back(), record);
  }
}

}  // namespace VQ
