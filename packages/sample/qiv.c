/* The Qiv modem's kernel-mode driver as shipped in the sample package: it
   loads, registers its unload routine so that the service can be stopped,
   and reports success. The port handling of the product is not part of the
   sample; the image is a real native-subsystem driver the service control
   manager can start, stop and delete.

   Built with -nostdlib: no import library, no run-time, entry DriverEntry. */

typedef long NTSTATUS;
#define STATUS_SUCCESS ((NTSTATUS)0)

/* The part of the system's driver object that this driver touches: its
   unload routine sits after the eleven pointer-sized fields before it
   (offset 0x34 on i386). */
struct DRIVER_OBJECT_HEAD {
  short Type;
  short Size;
  void *DeviceObject;
  unsigned long Flags;
  void *DriverStart;
  unsigned long DriverSize;
  void *DriverSection;
  void *DriverExtension;
  unsigned short NameLength;
  unsigned short NameMaximumLength;
  void *NameBuffer;
  void *HardwareDatabase;
  void *FastIoDispatch;
  void *DriverInit;
  void *DriverStartIo;
  void(__stdcall *DriverUnload)(struct DRIVER_OBJECT_HEAD *driver);
};

typedef char unload_at_0x34[__builtin_offsetof(struct DRIVER_OBJECT_HEAD, DriverUnload) == 0x34 ? 1 : -1];

/* Kept in the image so that the two drivers of the package differ and can
   be told apart in a dump: the modem's name and the driver's file name,
   given by the build. */
#ifndef DRIVER_LABEL
#define DRIVER_LABEL "Corvane Qiv Data Fax driver"
#endif
__attribute__((used)) static const char qiv_build[] = DRIVER_LABEL;

static void __stdcall QivUnload(struct DRIVER_OBJECT_HEAD *driver) {
  (void)driver;
}

NTSTATUS __stdcall DriverEntry(struct DRIVER_OBJECT_HEAD *driver, void *registry_path) {
  (void)registry_path;
  driver->DriverUnload = QivUnload;
  return STATUS_SUCCESS;
}
