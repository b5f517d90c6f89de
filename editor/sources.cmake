# The editor's sources join the shared code here.
