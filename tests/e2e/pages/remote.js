window.remoteScript = 1;
