# The symbols the agent test binaries link to the scripted fakes of
# fake_commands.cpp instead of the real command functions and ping service.
set(AGENT_FAKE_WRAPS
  -Wl,--wrap=_ZN3wex5agent22dovAgentGetNodeCommandEPNS0_14CommandRequestEPv
  -Wl,--wrap=_ZN3wex5agent28dovCertificatePollingCommandEPNS0_14CommandRequestEPv
  -Wl,--wrap=_ZN3wex5agent33dovAgentDownloadParametersCommandEPNS0_14CommandRequestEPv
  -Wl,--wrap=_ZN3wex5agent23dovScanInventoryCommandEPNS0_14CommandRequestEPv
  -Wl,--wrap=_ZN3wex5agent35dovSystemConfigurationUpdateCommandEPNS0_14CommandRequestEPv
  -Wl,--wrap=_ZN3wex5agent26dovSystemFullHWScanCommandEPNS0_14CommandRequestEPv
  -Wl,--wrap=_ZN3wex5agent25dovAgentUploadDataCommandEPNS0_14CommandRequestEPv
  -Wl,--wrap=_ZN3wex5agent25dovAgentResetCacheCommandEPNS0_14CommandRequestEPv
  -Wl,--wrap=_ZN3wex5agent27dovSystemUseSnapshotCommandEPNS0_14CommandRequestEPv
  -Wl,--wrap=_ZN3wex5agent25dovSystemUseReportCommandEPNS0_14CommandRequestEPv
  -Wl,--wrap=_ZN3wex5agent31dovAgentCheckForNewAgentCommandEPNS0_14CommandRequestEPv
  -Wl,--wrap=_ZN3wex5agent30dovSystemDependencyScanCommandEPNS0_14CommandRequestEPv
  -Wl,--wrap=_ZN3wex5agent32dovSystemDependencyReportCommandEPNS0_14CommandRequestEPv
  -Wl,--wrap=_ZN3wex5agent15ctrlCommServiceEPNS0_12ServerRecordEiPvS3_s
)
