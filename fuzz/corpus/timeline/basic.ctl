00:00:00.000,start
00:00:01.500,source,down,plasma
+250,mixer,cross_fade,128
mixer,blur,20
$define,half,250
+$half,log,x
# c
;c
+nocomma
EOF