00:00:01.000,start
+99999999999,log,far
+2147483000,log,near the end
+-99999999999,log,before
$define,far,2147483000
+$far,log,defined
35:47:59.999,goto,-99999999999
00:00:02.000,cmd,log,a;+2147483647,log,b;+-2147483648,log,c
00:00:03.000,mixer,blur,{for,0,100,1,65536}
