// A module's documentation page: its name, version, description, hosting
// broker, neighbours and every published method with its signature. Names,
// labels and versions are escaped like descriptions: the page is HTML in the
// broker's origin once the stylesheet has run.

#include <vqcommon/vqbrokerimpl.hxx>

#include <vqcommon/vqmethodinfo.hxx>
#include <vqcommon/vqmodulecore.hxx>
#include <vqcommon/vqrequestpath.hxx>
#include <vqcommon/vqwebtext.hxx>
#include <vqvalue/vqvalue.hxx>
#include <vqvalue/vqxml.hxx>

namespace VQ {

namespace {

const char kPageHead[] =
    "HTTP/1.0 200\r\nContent-Type: text/xml\r\n\r\n"
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
const char kStylesheet[] = "xsl/module.xsl";
const char kPageTitle[] = "ZebKo Module Page : ";
const char kContentPageSuffix[] = "Content.html";
// No method of this system is declared local.
const char kLocal[] = "False";

// makeXmlElement receives nested elements as its content, so it takes ready markup. Plain text
// therefore has to pass through here first, and only once, or its entities would be escaped twice.
std::string text(const std::string& value) { return escapeXmlText(value); }

// An element of the help value read as text: empty when unset.
std::string helpText(const VQValue& value) {
  // Answered before the conversion to a string below is tried on a value that holds nothing.
  if (!value.isValid()) return std::string();
  const std::string& content = value;
  return content;
}

// The target serves both as the shown name and as the reference: link("vqnext", "Foo") gives a
// vqnext element holding vqname Foo and vqhref Foo.
std::string link(const std::string& element, const std::string& target) {
  return makeXmlElement(
      element, makeXmlElement("vqname", text(target)) + makeXmlElement("vqhref", text(target)));
}

std::string example(const std::string& language, const std::string& source) {
  return makeXmlElement("example", makeXmlElement("language", text(language)) +
                                       makeXmlElement("source", text(source)));
}

// Reads the second element of the help value, an array whose entries are pairs of language and
// source. The first element is the description, which moduleContent reads itself. Help with one
// element or none gives an empty string, and the caller then leaves the examples element out.
std::string moduleExamples(const VQValue& help) {
  std::string examples;
  // The size is tested first so that help[1] is read only when it exists.
  if (help.getSize() <= 1 || help[1].getType() != VQValue::TypeArray) return examples;
  const VQValue& list = help[1];
  for (int i = 0; i < list.getSize(); ++i) {
    const VQValue& entry = list[i];
    // An entry with fewer than two elements still yields an empty example element, so the page
    // shows as many examples as the list has entries.
    examples += entry.getSize() >= 2 ? example(helpText(entry[0]), helpText(entry[1]))
                                     : makeXmlElement("example", std::string());
  }
  return examples;
}

std::string returnXml(const VQParameterInfo& result) {
  std::string content = makeXmlElement("type", displayTypeName(result.typeName));
  if (result.typeName != "void" && result.typeName != "???") {
    content += makeXmlElement("name", text(result.name)) +
               makeXmlElement("description", text(result.description));
  }
  return makeXmlElement("return", content);
}

std::string parametersXml(const std::vector<VQParameterInfo>& parameters) {
  std::string content;
  for (const VQParameterInfo& parameter : parameters) {
    content += makeXmlElement(
        "parameter",
        makeXmlElement("type", "const " + displayTypeName(parameter.typeName) + "&amp;") +
            makeXmlElement("name", text(parameter.name)) +
            makeXmlElement("description", text(parameter.description)));
  }
  return makeXmlElement("parameters", content);
}

// The return element is present for each method, whereas parameters and examples are left out when
// the method has none.
std::string methodXml(const VQMethodInfo& method) {
  std::string content = "\n" + makeXmlElement("name", text(method.methodName)) +
                        makeXmlElement("modulename", text(method.className)) +
                        makeXmlElement("description", text(method.description)) +
                        makeXmlElement("local", kLocal) + returnXml(method.returnInfo);
  if (!method.parameters.empty()) content += parametersXml(method.parameters);
  if (!method.examples.empty()) {
    std::string examples;
    for (const auto& pair : method.examples) examples += example(pair.first, pair.second);
    content += makeXmlElement("examples", examples);
  }
  return makeXmlElement("method", content);
}

}  // namespace

// Defined outside the unnamed namespace, unlike the helpers above, so other files can link to it.
// The replacement works on the raw name and escaping comes last; the result is ready markup and
// must not be passed through text() again.
std::string displayTypeName(const std::string& typeName) {
  return escapeXmlText(replaceAll(typeName, "array", "VQ::VQValue"));
}

std::string VQBrokerImpl::modulePage(const std::string& moduleName,
                                     const boost::shared_ptr<VQModuleCore>& module,
                                     const std::string& previous, const std::string& next,
                                     const std::vector<std::string>& pagePath) {
  std::string context;
  if (!previous.empty()) context += link("vqprevious", previous);
  if (!next.empty()) context += link("vqnext", next);
  std::string path;
  for (const std::string& element : pagePath) {
    if (!element.empty()) path += link("vqlink", element);
  }
  context += makeXmlElement("vqpath", path);
  const std::string body = makeXmlElement("pagetitle", kPageTitle + text(moduleName)) +
                           makeXmlElement("vqcontext", context) +
                           makeXmlElement("content", moduleContent(moduleName, module));
  return kPageHead + stylesheetLine(kStylesheet) + makeXmlElement("page", body);
}

// Also works with a null module: the page then has the name and the parent broker, while version,
// description and methods stay blank.
std::string VQBrokerImpl::moduleContent(const std::string& moduleName,
                                        const boost::shared_ptr<VQModuleCore>& module) {
  std::string version;
  std::string description;
  std::string examples;
  std::string ownContent;
  std::string methods = "\n";
  if (module) {
    // Fetched once, because both the description and the examples are taken from it.
    const VQValue help = module->getModuleHelp();
    version = module->version();
    // Only tested for being empty: the module's own HTML is not copied into this page, which
    // merely names the separate page that shows it.
    ownContent = module->getHtmlContent();
    if (help.getSize() > 0) description = helpText(help[0]);
    examples = moduleExamples(help);
    // Drops the lone newline that stands for the list when there is no module; with a module, the
    // newline follows the last method instead.
    methods.clear();
    for (const std::string& method : module->getMethodList()) {
      methods += methodXml(module->getMethodHelpObject(method));
    }
    methods += "\n";
  }
  std::string content = makeXmlElement("name", text(moduleName));
  if (!ownContent.empty()) {
    // A module Foo with content of its own gets the reference "FooContent.html".
    content += makeXmlElement("specificpage", text(moduleName) + kContentPageSuffix);
  }
  content += makeXmlElement("parentbroker", text(name)) + makeXmlElement("version", text(version)) +
             makeXmlElement("description", text(description));
  if (!examples.empty()) content += makeXmlElement("examples", examples);
  content += makeXmlElement("methods", methods);
  return makeXmlElement("module", content);
}

}  // namespace VQ
