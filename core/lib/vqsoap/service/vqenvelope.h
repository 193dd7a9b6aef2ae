// The envelope records of every vqbroker message: the SOAP header with its
// credentials record and the fault detail. The runtime library resolves the
// header and fault functions generated from this file as global symbols.

//gsoap f schema elementForm: qualified

#import "stlvector.h"

struct h__authentication {
  char *userid;
  char *passwd;
};

struct SOAP_ENV__Header {
  mustUnderstand struct h__authentication *h__credentials;
};

class _f__error {
 public:
  std::string problem;
  double a;
  double b;
};

struct SOAP_ENV__Detail {
  _f__error *f__error;
  int __type;
  void *fault;
  _XML __any;
};
