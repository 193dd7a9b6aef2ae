/*
 * Turns method records into usage texts and help values, and holds the rules by which type names
 * match and names are hidden. The functions keep no state: each works from its arguments and the
 * constant tables above them.
 */
#include <vqcommon/vqmethodinfo.hxx>

#include <vqvalue/vqvalue.hxx>

namespace VQ {

namespace {

const char kUsageBanner[] = "\n========================= Usage ============================\n";
const char kUsageFooter[] = "\n------------------------------------------------------------\n";
const char kTypeArray[] = "array";
const char kTypeVoid[] = "void";
const char kTypeFloat[] = "float";
const char kTypeInt[] = "int";
const char kValueTypeInUsage[] = "VQ::VQValue";

const char* const kHiddenNameParts[] = {"VQFrameManager__", "VQNetwork",  "VQMecaLogger",
                                        "VQRobotModel",     "VQFarsense", "VQStore"};

// How a type name is written in a usage text.
std::string usageTypeName(const std::string& typeName) {
  return typeName == kTypeArray ? std::string(kValueTypeInUsage) : typeName;
}

}  // namespace

VQMethodInfo::~VQMethodInfo() = default;

std::string typeCodeToName(int code) {
  switch (code) {
    case kTypeCodeUnknown:
      return "???";
    case kTypeCodeVoid:
      return "void";
    case kTypeCodeBool:
      return "bool";
    case kTypeCodeInt:
      return "int";
    case kTypeCodeFloat:
      return "float";
    case kTypeCodeString:
      return "string";
    case kTypeCodeArray:
      return "array";
    case kTypeCodeVectorInt:
      return "vector<int>";
    case kTypeCodeVectorFloat:
      return "vector<float>";
    case kTypeCodeVectorString:
      return "vector<string>";
    case kTypeCodeVoidPointer:
      return "void *";
    default:
      return "unknown";
  }
}

bool typeMatches(const std::string& declared, const std::string& given, bool lenient) {
  if (declared == given) return true;
  if (!lenient) return false;
  // Leniently, "array" on either side matches anything, and an int may stand in for a declared
  // float. The reverse fails: declared "int" with given "float" returns false.
  return declared == kTypeArray || given == kTypeArray ||
         (declared == kTypeFloat && given == kTypeInt);
}

bool isHiddenModule(const std::string& name) {
  if (!name.empty() && name[0] == '_') return true;
  for (const char* part : kHiddenNameParts) {
    // The part may sit anywhere in the name and case counts: "MyVQStore2" is hidden, "vqstore" is
    // not. An empty name is not hidden.
    if (name.find(part) != std::string::npos) return true;
  }
  return false;
}

// Builds the signature and the description side by side in one pass over the parameters and joins
// them at the end. A method "add" with int parameters a and b and an int result gives "int
// add(const int& a, const int& b)".
std::string formatUsage(const VQMethodInfo& method) {
  const std::string& resultType = method.returnInfo.typeName;
  std::string signature = kUsageBanner;
  if (resultType == kTypeVoid) {
    signature += "void ";
  } else {
    signature += usageTypeName(resultType) + " ";
  }
  signature += method.methodName + "(";

  std::string detail = "\n  " + method.description;
  // A void method gets no "Returns" line.
  if (resultType != kTypeVoid) detail += "\n  Returns: " + method.returnInfo.description;
  detail += "\n\n";

  for (std::size_t i = 0; i < method.parameters.size(); ++i) {
    const VQParameterInfo& parameter = method.parameters[i];
    if (i > 0) signature += ", ";
    signature += "const " + usageTypeName(parameter.typeName) + "& " + parameter.name;
    detail += "  " + parameter.name + " : " + parameter.description + "\n";
  }
  return signature + ")\n" + detail + kUsageFooter;
}

VQValue formatMethodHelp(const VQMethodInfo& method) {
  VQValue help;
  // The positions are fixed: name, description, parameter list, result name, result description.
  help.arraySetSize(5);
  help[0] = VQValue(method.methodName);
  help[1] = VQValue(method.description);
  // A method without parameters has an Invalid list, not an empty Array.
  for (const VQParameterInfo& parameter : method.parameters) {
    // The list is flat, names and descriptions taking turns: two parameters give four entries,
    // with the names at 0 and 2.
    help[2].arrayPush(VQValue(parameter.name));
    help[2].arrayPush(VQValue(parameter.description));
  }
  help[3] = VQValue(method.returnInfo.name);
  help[4] = VQValue(method.returnInfo.description);
  return help;
}

}  // namespace VQ
