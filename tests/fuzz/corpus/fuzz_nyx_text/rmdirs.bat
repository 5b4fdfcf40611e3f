echo off
rmdir "$(NYX_DestinationDir)\bin"
last line