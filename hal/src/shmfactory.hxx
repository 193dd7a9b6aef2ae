#pragma once
// Owns one named shared-memory segment and the named objects it creates there.
// Destroying the factory destroys those objects, removes the segment's name so
// that the next interface on the same port can take it, and unmaps it; a peer
// that still maps the segment keeps its own view.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <boost/interprocess/managed_shared_memory.hpp>

#include "msgexception.hxx"

namespace zt {
namespace ipc {

class ShmFactory {
 public:
  ShmFactory(const std::string& name, std::uint32_t size);
  ~ShmFactory();
  ShmFactory(const ShmFactory&) = delete;
  ShmFactory& operator=(const ShmFactory&) = delete;

  // Opens the segment by name when this factory holds none.
  boost::interprocess::managed_shared_memory& segment();

  template <class T>
  void create(const std::string& name);

 private:
  struct DestructorSignature {
    virtual ~DestructorSignature() = default;
  };

  template <class T>
  struct Destructor : DestructorSignature {
    Destructor(ShmFactory* factory, std::string name)
        : ownerFactory(factory), objectName(std::move(name)) {}
    ~Destructor() override { ownerFactory->segment().destroy<T>(objectName.c_str()); }
    ShmFactory* ownerFactory;
    std::string objectName;
  };

  void createSegment();

  std::string segmentName;
  std::uint32_t segmentSize;
  bool owner;
  std::unique_ptr<boost::interprocess::managed_shared_memory> mappedSegment;
  std::map<std::string, std::unique_ptr<DestructorSignature>> destructors;
};

inline const char kRecreateObjectText[] = "Trying to re-create an existing shared object '";

template <class T>
void ShmFactory::create(const std::string& name) {
  if (destructors.count(name) != 0) throw MsgException(kRecreateObjectText + name + "'");
  destructors[name] = std::make_unique<Destructor<T>>(this, name);
  segment().construct<T>(name.c_str())();
}

}  // namespace ipc
}  // namespace zt
